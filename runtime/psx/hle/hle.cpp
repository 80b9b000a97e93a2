/*
 * Routes the guest's A0, B0 and C0 BIOS calls to host handlers, and keeps the BIOS-side data the
 * guest reads in RAM: kernel table words, device control blocks and the pad service word.
 * dispatchBios tries its handlers in a fixed order for each vector, ending with the memory card.
 * Each handler returns false for a number it does not take, so the next one gets a chance, and
 * false from dispatchBios means no handler claimed the call. Results go to v0. Services whose
 * guest pointers are read again at later interrupts or pad updates check them with reachable
 * before storing them.
 */
#include "runtime/psx/hle/hle.h"

#include <algorithm>
#include <optional>
#include <string>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/execution_control.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/hle/exception_exit.h"
#include "runtime/psx/hle/guest_pointer.h"
#include "runtime/psx/hle/guest_printf.h"
#include "runtime/psx/hle/guest_registers.h"
#include "runtime/psx/hle/libc_leaf.h"
#include "runtime/psx/hle/load_exec.h"
#include "runtime/psx/hle/memcard.h"

using psx::hle::kA0;
using psx::hle::kA1;
using psx::hle::kA2;
using psx::hle::kA3;
using psx::hle::kRa;
using psx::hle::kV0;

namespace {

constexpr auto kNative = psx::cpu::ExecutableWriteSource::kNative;

constexpr std::uint32_t kB0Table = 0x8000F000;
constexpr std::uint32_t kB0PadSlot = 0x8000F16C;
constexpr std::uint32_t kC0Table = 0x8000F800;
constexpr std::uint32_t kPadWorkArea = 0x8000E000;
constexpr std::uint32_t kDeviceTable = 0x8000F900;
constexpr std::uint32_t kDeviceNames = 0x8000FA40;
constexpr std::uint32_t kDeviceBlockBytes = 80;
constexpr std::uint32_t kDeviceNameBytes = 16;
// These kernel words hold the device table's address and its size in bytes. deviceAdd rewrites
// both each time it installs a device.
constexpr std::uint32_t kKernelDeviceTable = 0x150;
constexpr std::uint32_t kKernelDeviceTableSize = 0x154;
constexpr std::uint32_t kPadServiceWord = 0x74B8;
constexpr std::uint32_t kPutsBytes = 512;

const quorin::Channel biosLog{"bios"};

// The name of a device control block, read as at most 16 bytes. The game
// can overwrite the block's name pointer; one that reaches unmapped memory
// names no device.
std::string deviceName(Core& core, std::uint32_t block) {
  const std::uint32_t pointer = core.mem_r32(block);
  if (pointer == 0) return {};
  // A refused name reads as an empty string.
  return psx::hle::readGuestString(core, "device lookup", pointer, kDeviceNameBytes).value_or("");
}

// InitPad's buffer for one port: every field writes there from then on, so
// one that reaches unmapped memory is refused now.
GuestSpan padBuffer(Core& core, std::uint32_t address, std::uint32_t size) {
  // A missing address or a zero size gives an empty span, meaning no buffer for that port.
  if (address == 0 || size == 0) return {};
  // The span is clamped to one pad record, the most that is written there.
  const GuestSpan span{address, std::min(size, Hle::kPadRecordBytes)};
  if (psx::hle::reachable(span)) return span;
  psx::hle::reportRefusal(core, "InitPad", span);
  return {};
}

// An interrupt element's words: the chain walk reads its verifier and
// handler at +8 and +4, the trace all four.
constexpr std::uint32_t kElementBytes = 16;

}  // namespace

Core& Hle::core() const { return *game->core; }

bool Hle::dispatchBios(char vector, std::uint32_t number) {
  Core& c = core();
  quorin::debug(biosLog, "{}0:0x{:02X}(0x{:08X}, 0x{:08X}, 0x{:08X}, 0x{:08X}) from 0x{:08X}", vector, number,
                c.gpr[kA0], c.gpr[kA1], c.gpr[kA2], c.gpr[kA3], c.gpr[kRa]);
  switch (vector) {
    case 'C':
      return dispatchKernelC0(number);
    case 'B':
      // Pad calls are tried first, so 0x12 to 0x14 never reach the kernel or memory card handlers.
      if (dispatchPadBios(number) || dispatchKernelB0(number)) return true;
      return game->memcard().dispatchBiosB0(number, c);
    case 'A':
      // A libc leaf takes a0 to a2 and sets any result itself.
      if (const psx::hle::LibcLeaf leaf = psx::hle::libcLeaf(number)) {
        leaf(c, c.gpr[kA0], c.gpr[kA1], c.gpr[kA2]);
        return true;
      }
      if (dispatchKernelA0(number)) return true;
      return game->memcard().dispatchBiosA0(number, c);
    default:
      return false;
  }
}

bool Hle::biosCallKeepsHostState(char vector, std::uint32_t number) const {
  // This is false only for A calls that a libc leaf serves.
  return vector != 'A' || psx::hle::libcLeaf(number) == nullptr;
}

bool Hle::dispatchKernelA0(std::uint32_t number) {
  Core& c = core();
  switch (number) {
    case 0x14:
      // Faking a return would resume the wrong continuation, so the call
      // stops the guest as a fault of its own: its run ends, the host does not.
      quorin::error("hle",
                    "A0:0x14 longjmp(buf=0x{:08X}, val={}) — corvane has no guest unwind mechanism. Faking a return "
                    "here would resume the wrong continuation with the failed operation's state live. Refusing; the "
                    "guest stops here.",
                    c.gpr[kA0], c.gpr[kA1]);
      // The fault carries the current pc and ends the guest run through the ordinary exit request.
      psx::cpu::requestExecutionExit(
          c, psx::cpu::ExecutionResult{psx::cpu::ExecutionExitReason::kFault, c.pc, 0, "A0:0x14 longjmp refused"});
      return true;
    // 0x39 lands in dispatchHeapCall's default case, which is InitHeap.
    case 0x33:
    case 0x34:
    case 0x37:
    case 0x38:
    case 0x39:
      dispatchHeapCall(number);
      return true;
    case 0x3E:
      putsGuestString();
      return true;
    case 0x3F:
      // A refused format logs nothing, but v0 is 0 either way.
      if (const std::optional<std::string> line = psx::hle::expandGuestPrintf(c, c.gpr[kA0])) {
        psx::hle::logGuestLine(*line);
      }
      c.gpr[kV0] = 0;
      return true;
    case 0x44:
    case 0x49:
    case 0x70:
    case 0x71:
    case 0x72:
      c.gpr[kV0] = 0;
      return true;
    case 0x51:
      return psx::hle::dispatchLoadExec(c, discFileReader);
    default:
      return false;
  }
}

bool Hle::dispatchKernelB0(std::uint32_t number) {
  Core& c = core();
  // Event calls are tried before this switch, so they take any number they share with it.
  if (dispatchEventB0(number)) return true;
  switch (number) {
    case 0x0E:
      c.gpr[kV0] = 0xFF000000;
      return true;
    case 0x0F:
      c.gpr[kV0] = 1;
      return true;
    case 0x10:
      c.gpr[kV0] = c.gpr[kA0];
      return true;
    case 0x15:
    case 0x16:
    case 0x4A:
    case 0x5B:
      c.gpr[kV0] = 0;
      return true;
    case 0x17:
      // Without an active custom exit, returnFromException stops the guest as a fault.
      psx::hle::returnFromException(c, inCustomExit != 0);
      return true;
    case 0x18:
      // A customExit of 0 makes dispatchInterruptCustomExit report that there is no exit to run.
      customExit = 0;
      c.gpr[kV0] = 0;
      return true;
    case 0x19:
      // The buffer is read at every interrupt from then on, so a bad one
      // is refused now and the exit installed before stays.
      if (psx::hle::reachable({c.gpr[kA0], psx::hle::kJmpBufBytes})) {
        customExit = c.gpr[kA0];
        psx::hle::traceInterruptCustomExit(c, customExit);
      } else {
        psx::hle::reportRefusal(c, "HookEntryInt", {c.gpr[kA0], psx::hle::kJmpBufBytes});
      }
      c.gpr[kV0] = 0;
      return true;
    case 0x3F:
      putsGuestString();
      return true;
    case 0x4B:
      c.gpr[kV0] = 1;
      return true;
    case 0x56:
      // Both calls initialise the work area once, then return their table's address.
      workAreaInit();
      c.gpr[kV0] = kC0Table;
      return true;
    case 0x57:
      workAreaInit();
      c.gpr[kV0] = kB0Table;
      return true;
    default:
      return false;
  }
}

bool Hle::dispatchKernelC0(std::uint32_t number) {
  Core& c = core();
  // Numbers above 0x1C are rejected before the switch.
  if (number > 0x1C) return false;
  switch (number) {
    case 0x00:
    case 0x01:
    case 0x07:
    case 0x08:
    case 0x0A:
    case 0x0C:
    case 0x12:
    case 0x1C:
      c.gpr[kV0] = 0;
      return true;
    case 0x02:
    case 0x03: {
      const std::uint32_t element = c.gpr[kA1];
      // The chain reads an element at every interrupt from then on.
      if (!psx::hle::reachable({element, kElementBytes})) {
        psx::hle::reportRefusal(c, number == 0x02 ? "SysEnqIntRP" : "SysDeqIntRP", {element, kElementBytes});
        c.gpr[kV0] = 0;
        return true;
      }
      if (biosLog.enabled()) {
        quorin::debug(biosLog, "{} prio={} elem=0x{:08X} -> [+0]=0x{:08X} [+4]=0x{:08X} [+8]=0x{:08X} [+C]=0x{:08X}",
                      number == 0x02 ? "SysEnqIntRP" : "SysDeqIntRP", c.gpr[kA0], element, c.mem_r32(element),
                      c.mem_r32(element + 4), c.mem_r32(element + 8), c.mem_r32(element + 12));
      }
      if (number == 0x02) {
        irqEnq(c.gpr[kA0], element);
      } else {
        irqDeq(element);
      }
      // Both calls return the element's address, whether it was queued or removed.
      c.gpr[kV0] = element;
      return true;
    }
    default:
      return false;
  }
}

void Hle::putsGuestString() {
  Core& c = core();
  if (const std::optional<std::string> text = psx::hle::readGuestString(c, "puts", c.gpr[kA0], kPutsBytes)) {
    psx::hle::logGuestLine(*text);
  }
  c.gpr[kV0] = 0;
}

void Hle::workAreaInit() {
  // The area is written only once. Later calls leave anything the guest has changed since.
  if (workAreaInitialised != 0) return;
  workAreaInitialised = 1;
  Core& c = core();
  // padWorkAreaAction acts only while this slot still holds the pad work area address.
  c.mem_w32(kB0PadSlot, kPadWorkArea, kNative);
  c.mem_w32(kC0Table, 0x03E00008, kNative);
  c.mem_w32(kC0Table + 4, 0, kNative);
  c.mem_w32(kC0Table + 0x18, 0x00000C80, kNative);
}

void Hle::deviceAdd(std::string_view name) {
  // A name already installed is not added again.
  if (deviceFind(name) != 0) return;
  if (deviceCount >= kDevices) {
    quorin::warn("hle",
                 "device table full ({} entries) — '{}' NOT installed. Guest code resolving that prefix will find no "
                 "device and its open/firstfile will fail.",
                 kDevices, name);
    return;
  }
  Core& c = core();
  const auto index = static_cast<std::uint32_t>(deviceCount);
  const std::uint32_t block = kDeviceTable + kDeviceBlockBytes * index;
  const std::uint32_t nameAddress = kDeviceNames + kDeviceNameBytes * index;
  // All 80 bytes of the block are zeroed before the name pointer is set.
  for (std::uint32_t i = 0; i < kDeviceBlockBytes; i += 4) c.mem_w32(block + i, 0, kNative);
  // The name is cut to 15 bytes so at least one zero follows it: a 20-character name keeps its
  // first 15 bytes.
  const std::size_t length = std::min<std::size_t>(name.size(), kDeviceNameBytes - 1);
  for (std::uint32_t i = 0; i < kDeviceNameBytes; ++i) {
    c.mem_w8(nameAddress + i, i < length ? static_cast<std::uint8_t>(name[i]) : 0, kNative);
  }
  c.mem_w32(block, nameAddress, kNative);
  ++deviceCount;
  c.mem_w32(kKernelDeviceTable, kDeviceTable, kNative);
  // The size is 80 bytes per device: two devices give 160.
  c.mem_w32(kKernelDeviceTableSize, kDeviceBlockBytes * static_cast<std::uint32_t>(deviceCount), kNative);
  quorin::info("hle",
               "BIOS device '{}' installed: DCB 0x{:08X} (table 0x{:08X}, {} device(s), {} bytes at kernel "
               "0x150/0x154)",
               name, block, kDeviceTable, deviceCount, kDeviceBlockBytes * static_cast<std::uint32_t>(deviceCount));
}

std::uint32_t Hle::deviceFind(std::string_view name) {
  Core& c = core();
  for (std::int32_t i = 0; i < deviceCount; ++i) {
    const std::uint32_t block = kDeviceTable + kDeviceBlockBytes * static_cast<std::uint32_t>(i);
    // Blocks whose name pointer is 0 are skipped.
    if (c.mem_r32(block) != 0 && deviceName(c, block) == name) return block;
  }
  return 0;
}

void Hle::deviceUnhook(std::uint32_t dcb) {
  if (dcb == 0) return;
  Core& c = core();
  c.mem_w32(dcb + 0x34, 0, kNative);
  c.mem_w32(dcb + 0x38, 0, kNative);
}

bool Hle::dispatchPadBios(std::uint32_t number) {
  Core& c = core();
  switch (number) {
    case 0x12:
      padInitialised = 1;
      padStarted = 0;
      // An absent or refused buffer becomes an empty span for its port, while the other port keeps
      // its own.
      padBuffers = {padBuffer(c, c.gpr[kA0], c.gpr[kA1]), padBuffer(c, c.gpr[kA2], c.gpr[kA3])};
      c.mem_w32(kPadServiceWord, 1, kNative);
      break;
    case 0x13:
      padStarted = 1;
      break;
    case 0x14:
      padStarted = 0;
      break;
    default:
      return false;
  }
  c.gpr[kV0] = 0;
  return true;
}

Hle::PadWorkAreaAction Hle::padWorkAreaAction(std::uint32_t address) {
  // Nothing happens unless the address is a pad work area entry and the work area has been
  // initialised.
  if (!isPadWorkAreaEntry(address) || workAreaInitialised == 0) return PadWorkAreaAction::kNone;
  if (core().mem_r32(kB0PadSlot) != kPadWorkArea) return PadWorkAreaAction::kNone;
  // Masking makes the KSEG0 and KSEG1 forms of 0xE884 both mean enable. Every other entry means
  // disable.
  return (address & 0x1FFFFFFFu) == 0xE884 ? PadWorkAreaAction::kEnable : PadWorkAreaAction::kDisable;
}

void Hle::applyPadWorkAreaAction(PadWorkAreaAction action) {
  if (action == PadWorkAreaAction::kNone) return;
  core().mem_w32(kPadServiceWord, action == PadWorkAreaAction::kEnable ? 1 : 0, kNative);
}

bool Hle::biosPadShouldService() {
  // Before InitPad the pad is always serviced. After it, StartPad must have run and the service
  // word must be nonzero.
  if (padInitialised == 0) return true;
  if (padStarted == 0) return false;
  return core().mem_r32(kPadServiceWord) != 0;
}
