#include <cstdlib>
#include <string>
#include <utility>

#include "devices/mdec/mdec.h"
#include "runtime/psx/audio/spu.h"
#include "runtime/psx/cd/cd_controller.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/core/dma.h"
#include "runtime/psx/core/io_peripherals.h"
#include "runtime/psx/cpu/execution_result.h"
#include "runtime/psx/debug/backtrace.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/gpu/gpu_ports.h"
#include "runtime/psx/present/owner_ledger.h"

namespace {

const quorin::Channel ioLog{"io"};
const quorin::Channel cdcReadLog{"cdcr"};
const quorin::Channel cdcWriteLog{"cdcw"};
const quorin::Channel cdcBacktraceLog{"cdcbt"};

constexpr std::uint32_t kCdBase = 0x1F801800;
constexpr std::uint32_t kGp0 = 0x1F801810;
constexpr std::uint32_t kGp1 = 0x1F801814;
constexpr std::uint32_t kMdecCommand = 0x1F801820;
constexpr std::uint32_t kSpuBase = 0x1F801C00;
constexpr std::uint32_t kSpuTransferAddress = 0x1F801DA6;
// Every device register lies in these 4 KiB.
constexpr std::uint32_t kRegisterWindow = 0x1F801000;
constexpr std::uint32_t kRegisterWindowBytes = 0x1000;

bool inCdController(std::uint32_t physical) { return physical - kCdBase < 16; }
bool inMdec(std::uint32_t physical) { return (physical & 0x1FFFFFFBu) == kMdecCommand; }
bool inSpu(std::uint32_t physical) { return physical - kSpuBase < 0x400; }

const char* cdRegisterName(std::uint32_t reg) {
  static constexpr const char* kNames[4] = {"status", "resp", "DATA-FIFO", "irq"};
  return kNames[reg & 3];
}

void writeSpu(Core& core, std::uint32_t physical, std::uint16_t value) {
  if (physical == kSpuTransferAddress) core.dma.spuTransferAddress = std::uint32_t{value} * 8;
  psx::audio::spu::write(physical, value);
}

bool printable(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; }

// What answers a store at a physical address outside memory: asked once, by
// the store itself and by whoever must know beforehand whether the bus
// takes it.
enum class StoreTarget : std::uint8_t { kNone, kPeripheral, kCdController, kGp1, kGp0, kMdec, kSpu, kDma };

StoreTarget storeTargetAt(std::uint32_t physical) {
  if (psx::platform::ownsIoPeripheral(physical)) return StoreTarget::kPeripheral;
  if (inCdController(physical)) return StoreTarget::kCdController;
  if (physical == kGp1) return StoreTarget::kGp1;
  if (physical == kGp0) return StoreTarget::kGp0;
  if (inMdec(physical)) return StoreTarget::kMdec;
  if (inSpu(physical)) return StoreTarget::kSpu;
  if (psx::dma::ownsRegister(physical)) return StoreTarget::kDma;
  return StoreTarget::kNone;
}

}  // namespace

// The one rule for unaligned accesses, for every device of the bus. The
// console's CPU cannot make a halfword or word access whose address is not a
// multiple of its width: it raises an address error and the bus never sees
// it. Only a native's pointer, or guest code (run here without that
// exception), brings one, and no register is named by it: each device
// decodes the aligned addresses of its registers, and its lane arithmetic fed
// an unaligned one can land in a neighbouring register or past its table. So
// it is refused here, before any device: a read answers 0 and a write is
// dropped, as at an address nobody owns. Decoding it by its aligned word
// instead would perform what the program never asked for: that register
// would take bytes that are not its own, and a store could start a
// transfer. Outside the register window no device answers at all, and an
// unaligned access there is answered as any other unowned one.
bool Core::unalignedRegisterAccess(std::uint32_t address, std::uint32_t width) {
  return (address & (width - 1)) != 0 && (address & 0x1FFFFFFFu) - kRegisterWindow < kRegisterWindowBytes;
}

bool Core::refusedUnaligned(const char* kind, std::uint32_t address, std::uint32_t width) {
  if (!unalignedRegisterAccess(address, width)) return false;
  if (!std::exchange(unalignedReported, true)) {
    quorin::warn("io",
                 "unaligned {}{} @ 0x{:08X} refused (ra={:08X} pc={:08X}): no register answers it, as the console "
                 "raises an address error there; reads answer 0 and writes are dropped (reported once, later ones "
                 "on the io channel)",
                 kind, width * 8, address, gpr[31], pc);
  } else {
    quorin::debug(ioLog, "unaligned {}{} @ 0x{:08X} refused", kind, width * 8, address);
  }
  return true;
}

std::uint32_t Core::io_read(std::uint32_t address, std::uint32_t width) {
  if (refusedUnaligned("read", address, width)) return 0;
  std::uint32_t value = 0;
  if (psx::platform::readIoPeripheral(*this, address, value)) return value;
  const std::uint32_t physical = address & 0x1FFFFFFFu;
  if (inCdController(physical)) {
    psx::cd::CdController& cd = requireGame().cd();
    const std::uint32_t reg = physical & 3;
    const std::uint8_t byte = cd.read(static_cast<psx::cd::CdcRegister>(reg));
    irqStatLatch();
    quorin::debug(cdcReadLog, "r[{:04X}]={:02X} bank={} {} pc={:08X} ra={:08X}", physical & 0x180F, byte, cd.index(),
                  cdRegisterName(reg), pc, gpr[31]);
    return byte;
  }
  if (physical == kGp1) return gpu_->status(requireGame().timing().emulatedCpuTicks());
  if (physical == kGp0) return gpu_->read();
  if (inMdec(physical)) {
    if (dma.mdecInFlight()) mdec_dma_pump();
    return MDEC_Read(0, physical);
  }
  if (inSpu(physical)) {
    // The SPU's bus is 16 bits wide: a word access is two halfword accesses.
    const std::uint32_t low = psx::audio::spu::read(physical);
    if (width < 4) return low;
    return low | std::uint32_t{psx::audio::spu::read(physical + 2)} << 16;
  }
  if (psx::dma::readRegister(*this, physical, value)) return value;
  return unownedRead(address, width);
}

std::uint32_t Core::unownedRead(std::uint32_t address, std::uint32_t width) {
  if ((address & 0x1FFFFFFFu) < kHardwareRegion) unmappedAccess("read", address, width);
  quorin::debug(ioLog, "read{} @ 0x{:08X} -> 0 (ra={:08X} pc={:08X})", width * 8, address, gpr[31], pc);
  return 0;
}

bool Core::takesStore(std::uint32_t address, std::uint32_t width) {
  if (host_ptr({address, width}) != nullptr) return true;
  return !unalignedRegisterAccess(address, width) && storeTargetAt(address & 0x1FFFFFFFu) != StoreTarget::kNone;
}

void Core::io_write(std::uint32_t address, std::uint32_t value, std::uint32_t width) {
  if (refusedUnaligned("write", address, width)) return;
  std::uint32_t physical = address & 0x1FFFFFFFu;
  const StoreTarget target = storeTargetAt(physical);
  // The console's 32-bit DMA and timer registers take a narrower store as a
  // whole-word write of the store's source register, whatever its lane.
  if (width < 4 && (target == StoreTarget::kDma || psx::platform::isTimerRegister(physical))) {
    address &= ~3u;
    physical &= ~3u;
    width = 4;
  }
  switch (target) {
    case StoreTarget::kPeripheral:
      if (psx::platform::writeIoPeripheral(*this, {address, value, width})) return;
      break;
    case StoreTarget::kCdController: {
      psx::cd::CdController& cd = requireGame().cd();
      const std::uint32_t reg = physical & 3;
      quorin::debug(cdcWriteLog, "w[{:04X}]={:02X} bank={} a0={:08X} s1={:08X} pc={:08X} ra={:08X}",
                    physical & 0x180F, value & 0xFF, cd.index(), gpr[4], gpr[17], pc, gpr[31]);
      if (reg == 1 && cd.index() == 0 && cdcBacktraceLog.enabled() && cdcWriteLog.enabled()) {
        corvane::host::logBacktrace(24);
      }
      cd.write(static_cast<psx::cd::CdcRegister>(reg), static_cast<std::uint8_t>(value));
      irqStatLatch();
      return;
    }
    case StoreTarget::kGp1:
      psx::gpu::gp1Write(*this, value);
      return;
    case StoreTarget::kGp0:
      gpu_->noteDrawEntry(requireGame().timing().displayField().field);
      gpu_->gp0(value, {.writer = ownerLedger_->port(psx::present::WriterKind::kMmioGp0)});
      return;
    case StoreTarget::kMdec:
      MDEC_Write(0, physical, value);
      if (dma.mdecInFlight()) mdec_dma_pump();
      return;
    case StoreTarget::kSpu:
      writeSpu(*this, physical, static_cast<std::uint16_t>(value));
      if (width == 4) writeSpu(*this, physical + 2, static_cast<std::uint16_t>(value >> 16));
      return;
    case StoreTarget::kDma:
      if (psx::dma::writeRegister(*this, {physical, value, width})) return;
      break;
    case StoreTarget::kNone:
      break;
  }
  unownedWrite(address, value, width);
}

void Core::unownedWrite(std::uint32_t address, std::uint32_t value, std::uint32_t width) {
  if ((address & 0x1FFFFFFFu) < kHardwareRegion) unmappedAccess("write", address, width);
  quorin::debug(ioLog, "write{} @ 0x{:08X} = 0x{:08X}", width * 8, address, value);
}

// A bad guest pointer reaches these addresses, so the access is answered as
// the rest of the unowned space is (a read of 0, a dropped write) instead of
// ending the process; the first one is reported in full, since it is the one
// that tells where the guest went wrong.
void Core::unmappedAccess(const char* kind, std::uint32_t address, std::uint32_t width) {
  if (unmappedReported) return;
  unmappedReported = true;
  quorin::error("mem",
                "  guest: executor-pc=0x{:08X} (not necessarily the later host fault site) ra=0x{:08X} sp=0x{:08X} "
                "gp=0x{:08X} fp=0x{:08X}",
                pc, gpr[31], gpr[29], gpr[28], gpr[30]);
  quorin::error("mem", "  args : a0=0x{:08X} a1=0x{:08X} a2=0x{:08X} a3=0x{:08X}  v0=0x{:08X} v1=0x{:08X}", gpr[4],
                gpr[5], gpr[6], gpr[7], gpr[2], gpr[3]);
  quorin::error("mem", "  temps: t0=0x{:08X} t1=0x{:08X} t2=0x{:08X} t3=0x{:08X}  s0=0x{:08X} s1=0x{:08X}", gpr[8],
                gpr[9], gpr[10], gpr[11], gpr[16], gpr[17]);
  dumpStringishRegs();
  quorin::error("mem",
                "UNMAPPED RAM {}{} @ 0x{:08X} (phys 0x{:08X}): the memory model does not map it; reads there answer 0 "
                "and writes are dropped; later ones are logged on the io channel. Backtrace:",
                kind, width * 8, address, address & 0x1FFFFFFFu);
  corvane::host::logBacktrace(32);
}

void Core::dumpStringishRegs() {
  constexpr std::size_t kStringCap = 63;
  int examined = 0;
  int resolved = 0;
  int strings = 0;
  for (unsigned reg = 1; reg < 32; ++reg) {
    if (reg == 28 || reg == 29 || reg == 30) continue;
    ++examined;
    const std::uint32_t value = gpr[reg];
    if (host_ptr({value, 1}) == nullptr) continue;
    ++resolved;

    std::string text;
    bool terminated = false;
    while (text.size() < kStringCap) {
      const std::uint8_t* byte = host_ptr({value + static_cast<std::uint32_t>(text.size()), 1});
      if (byte == nullptr) break;
      if (*byte == 0) {
        terminated = true;
        break;
      }
      if (!printable(*byte)) break;
      text.push_back(static_cast<char>(*byte));
    }
    if ((terminated && text.size() >= 4) || text.size() == kStringCap) {
      ++strings;
      quorin::error("mem", "  string: {}=0x{:08X} -> \"{}\"", psx::cpu::kGprNames[reg], value, text);
      continue;
    }

    std::string hex;
    std::string shown;
    for (std::uint32_t i = 0; i < 16; ++i) {
      const std::uint8_t* byte = host_ptr({value + i, 1});
      if (byte == nullptr) break;
      hex += fmt::format("{:02X} ", *byte);
      shown.push_back(printable(*byte) ? static_cast<char>(*byte) : '.');
    }
    quorin::error("mem", "  bytes : {:<4}=0x{:08X}  {:<48} |{}|", psx::cpu::kGprNames[reg], value, hex, shown);
  }
  quorin::error("mem",
                "  strings: examined {} GPRs (excl gp/sp/fp), {} resolved into mapped RAM, {} looked like C strings. "
                "BLIND SPOT: only sees a string whose pointer is still live in a GPR here — one reached via a stack "
                "buffer or a struct field is NOT visible, so {} does not mean there was no name.",
                examined, resolved, strings, strings > 0 ? "this list" : "an empty list");
}
