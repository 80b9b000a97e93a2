#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/psx/core/guest_types.h"
#include "runtime/psx/cpu/execution_result.h"

class Core;
class Game;

// The native BIOS kernel: the A0, B0 and C0 calls the game makes are served
// here on the Core's registers and memory instead of by BIOS code. It holds
// the event slots, the interrupt chain, the heap's block table, the device
// table, the pad service state and the custom exception exit. Its state is
// plain data so that save states can carry it.
class Hle {
 public:
  static constexpr int kEventSlots = 16;
  static constexpr int kHeapBlocks = 4096;
  static constexpr int kDevices = 4;
  static constexpr int kChainMax = 8;
  static constexpr std::uint32_t kEventHandleBase = 0xF1000000;
  static constexpr std::uint32_t kSentinelReturn = 0xDEAD0000;
  static constexpr std::uint32_t kExceptionStack = 0x8000E000;
  // The bytes of a digital pad's record (status, id, two button bytes): the
  // most InitPad's buffers are written.
  static constexpr std::uint32_t kPadRecordBytes = 4;

  struct EventSlot {
    std::uint32_t used = 0;
    std::uint32_t enabled = 0;
    std::uint32_t ready = 0;
    std::uint32_t eventClass = 0;
    std::uint32_t spec = 0;
    std::uint32_t mode = 0;
    std::uint32_t handler = 0;
  };
  struct HeapBlock {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    std::uint32_t used = 0;
  };
  enum class PadWorkAreaAction : std::uint8_t { kNone = 0, kEnable = 1, kDisable = 2 };
  // Reads a disc file by name into the bytes; false when it cannot.
  using DiscFileReader = std::function<bool(const std::string& name, std::vector<std::uint8_t>& bytes)>;

  // The interrupt context guest handlers run in: the guest registers are set
  // aside and come back when it closes; the outermost one puts the guest on
  // the exception stack with a return to the sentinel.
  class InterruptScope {
   public:
    InterruptScope(Hle& hle, Core& core);
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

   private:
    Hle& hle_;
    Core& core_;
    std::array<std::uint32_t, 32> gpr_;
    std::uint32_t hi_;
    std::uint32_t lo_;
    std::uint32_t pc_;
    std::uint32_t nested_;
  };

  // The BIOS call `number` of vector 'A', 'B' or 'C'; false when it is not
  // implemented. A served call returns to the guest's ra.
  bool dispatchBios(char vector, std::uint32_t number);
  // False only for the A0 calls the C library leaves serve.
  bool biosCallKeepsHostState(char vector, std::uint32_t number) const;
  void workAreaInit();

  void deviceAdd(std::string_view name);
  std::uint32_t deviceFind(std::string_view name);
  void deviceUnhook(std::uint32_t dcb);

  bool dispatchPadBios(std::uint32_t number);
  static bool isPadWorkAreaEntry(std::uint32_t address) { return (address & 0x1FFFFFEFu) == 0xE884; }
  PadWorkAreaAction padWorkAreaAction(std::uint32_t address);
  void applyPadWorkAreaAction(PadWorkAreaAction action);
  bool biosPadShouldService();

  // Events.
  void deliverEvent(std::uint32_t eventClass, std::uint32_t spec);
  void unDeliverEvent(std::uint32_t eventClass, std::uint32_t spec);
  int eventIndex(std::uint32_t handle) const;

  // The interrupt chain and the delivery of pending interrupts.
  void irqEnq(std::uint32_t priority, std::uint32_t element);
  void irqDeq(std::uint32_t element);
  void irqPoll(Core& core);
  bool canDispatchInterrupt(Core& core) const;
  bool irqDeliverable(Core& core, bool extra);
  void disarmIrqGateIfIdle(Core& core, bool extra);
  // Runs the guest function with no arguments inside an interrupt context.
  psx::cpu::ExecutionResult runAsInterrupt(Core& core, std::uint32_t handler);
  void enterExceptionStack(Core& core);

  // The guest heap: bookkeeping lives here, never in guest memory.
  void heapInit(GuestSpan span);
  std::uint32_t heapAlloc(std::uint32_t size);
  void heapFree(std::uint32_t address);
  std::uint32_t heapBlockSize(std::uint32_t address) const;
  void heapCoalesce();

  Game* game = nullptr;
  std::array<EventSlot, kEventSlots> events{};
  std::uint32_t delivering = 0;
  std::array<HeapBlock, kHeapBlocks> heapBlocks{};
  std::int32_t heapBlockCount = 0;
  std::uint32_t heapBase = 0;
  std::uint32_t heapSize = 0;
  std::uint32_t heapInitialised = 0;
  std::uint32_t heapRefusals = 0;
  // Calls refused because a guest pointer reached unmapped memory.
  std::uint32_t pointerRefusals = 0;
  std::uint32_t workAreaInitialised = 0;
  std::uint8_t padInitialised = 0;
  std::uint8_t padStarted = 0;
  // The buffers InitPad was given for ports 1 and 2, each cut to the bytes
  // a pad record fills; a zero address for none.
  std::array<GuestSpan, 2> padBuffers{};
  std::int32_t deviceCount = 0;
  std::uint32_t customExit = 0;
  std::uint32_t interruptsEnabled = 1;
  DiscFileReader discFileReader;
  std::array<std::uint32_t, kChainMax> chainElements{};
  std::array<std::uint32_t, kChainMax> chainPriorities{};
  std::int32_t chainCount = 0;
  std::uint32_t nested = 0;
  std::uint32_t inCustomExit = 0;
  // Set by ReturnFromException while the custom exit runs; the exit's
  // dispatch takes it.
  std::uint32_t returnFromExceptionTaken = 0;
  std::uint32_t cdReadyDelivered = 0;
  std::uint32_t cdReadyDeferred = 0;
  std::uint32_t declinesCriticalSection = 0;
  std::uint32_t declinesNested = 0;
  std::uint32_t declinesTransient = 0;
  std::uint32_t declineLogCount = 0;
  std::uint32_t lastReportedPending = 0xFFFFFFFF;

 private:
  Core& core() const;
  bool dispatchKernelA0(std::uint32_t number);
  bool dispatchKernelB0(std::uint32_t number);
  bool dispatchKernelC0(std::uint32_t number);
  bool dispatchEventB0(std::uint32_t number);
  void dispatchHeapCall(std::uint32_t number);
  // A0:3E and B0:3F: the text at a0 as a guest line.
  void putsGuestString();
  void countDecline(Core& core);
  // False when a guest call did not complete; its exit is then pending.
  bool deliverOwedDmaCallbacks(Core& core);
  bool dmaInterruptUnmasked() const;
  bool runChain(Core& core, bool& taken);
  void runCustomExit(Core& core);
};
