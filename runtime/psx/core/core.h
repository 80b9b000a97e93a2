#pragma once
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "quorin/log.h"
#include "runtime/psx/core/dma_registers.h"
#include "runtime/psx/core/guest_types.h"
#include "runtime/psx/core/in_place.h"
#include "runtime/psx/core/write_rollback.h"

// Other areas' types are declared, never included: core/ builds on its own,
// and a change in a member's header rebuilds only what uses that member.
class Game;
class OtAttr;
class SerialPort;
namespace psx::cpu {
enum class ExecutableWriteSource : std::uint8_t;
class ExecutionControl;
class Gte;
class GuestCallCensus;
class GuestWriterLatch;
class HostTurnClock;
class ImageCatalog;
class MrecExecutor;
class NativeDispatcher;
class SideEffectJournal;
class VertexPlaces;
}
namespace psx::debug {
class StoreWatch;
}
namespace psx::game {
class GameRuntime;
}
namespace psx::gpu {
class GpuDevice;
class HostPackets;
class OtTables;
}
namespace psx::platform {
struct SpinDetectorState;
}
namespace psx::present {
struct DepthTest;
class OwnerLedger;
enum class RenderPath : std::uint8_t;
}

static_assert(std::endian::native == std::endian::little, "guest memory is read in place as little-endian");

// The emulated console machine: the guest register block, main RAM, the
// scratchpad, the DMA registers and the per-machine services kept beside
// them. Several MiB: it lives on the heap, one per Game, on the main thread.
//
// Plain state the machine itself defines is a public member. A member whose
// type another area defines is owned through a std::unique_ptr, made in the
// constructor and reached through an accessor named for it; an enum another
// area defines is declared above with its underlying type. To add a member:
// declare its type above, add the pointer at the end of the owned members,
// make it in Core::Core and add its accessor. The few members the store path
// reads on every guest store live in place instead (psx::InPlace, with room
// for their size): the guest-memory benchmark decides which.
class Core {
 public:
  static constexpr std::uint32_t kRamBytes = 0x200000;
  static constexpr std::uint32_t kScratchpadBytes = 0x400;
  static constexpr std::uint32_t kScratchpadBase = 0x1F800000;
  // Below this physical address only memory can be, so an access that no RAM
  // mirror takes there is a hole in the memory model rather than a device
  // the model leaves out.
  static constexpr std::uint32_t kHardwareRegion = 0x1F000000;
  // Masks an address in any segment or mirror to its RAM word's offset;
  // guest pointers and logs name RAM in the cached segment, from kKseg0.
  static constexpr std::uint32_t kRamWordMask = kRamBytes - 4;
  static constexpr std::uint32_t kKseg0 = 0x80000000;

  struct AnnouncedPicture {
    std::uint8_t aspect = 0;
    std::int32_t nativeWidth = -1;
    std::int32_t renderWidth = -1;
  };

  explicit Core(psx::game::GameRuntime& runtime);
  // Defined where the owned members are complete.
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Which guest function wrote each GPU packet.
  OtAttr& otAttr() { return *otAttr_; }
  psx::cpu::GuestCallCensus& guestCallCensus() { return *guestCallCensus_; }
  psx::cpu::GuestWriterLatch& guestWriterLatch() { return *guestWriterLatch_; }
  psx::present::OwnerLedger& ownerLedger() { return *ownerLedger_; }
  psx::cpu::VertexPlaces& vertexPlaces() { return vertexPlaces_.get(); }
  psx::cpu::HostTurnClock& hostTurnClock() { return *hostTurnClock_; }
  psx::debug::StoreWatch& storeWatch() { return storeWatch_.get(); }
  psx::platform::SpinDetectorState& spinDetector() { return *spinDetector_; }
  psx::cpu::Gte& gte() { return *gte_; }
  psx::gpu::GpuDevice& gpu() { return *gpu_; }
  // What native renderers splice into the guest's draw lists, and the named
  // ordering tables the list walk reports slots of.
  psx::gpu::HostPackets& hostPackets() { return *hostPackets_; }
  psx::gpu::OtTables& otTables() { return *otTables_; }
  psx::cpu::ExecutionControl& executionControl() { return *executionControl_; }
  psx::cpu::ImageCatalog& imageCatalog() { return *imageCatalog_; }
  const psx::cpu::ImageCatalog& imageCatalog() const { return *imageCatalog_; }
  psx::cpu::MrecExecutor& mrecExecutor() { return *mrecExecutor_; }
  psx::cpu::NativeDispatcher& nativeDispatcher() { return *nativeDispatcher_; }
  // The draw routines whose primitives the host draws depth-tested; native
  // override installers add to it.
  psx::present::DepthTest& depthTest() { return *depthTest_; }

  // The Game the machine was wired into; a machine that has none yet cannot
  // reach its interrupt controller or its devices, so asking is fatal.
  Game& requireGame();
  // The pad serial port, wired with the Game; asking before is fatal too.
  SerialPort& requireSerialPort();

  void raiseInterrupt(IrqBit bit);
  // Each first services the pad port and moves a pending CD-ROM interrupt
  // into I_STAT.
  std::uint32_t irqStatLatch();
  std::uint32_t irqPendingEnabled();
  bool irqPendingEnabled(IrqBit bit);

  // RAM is seen from every segment and four times within each segment's first
  // 8 MiB; the scratchpad from every segment. A span that runs past the end of
  // its RAM mirror or of the scratchpad maps to nothing.
  std::uint8_t* host_ptr(GuestSpan span);

  std::uint8_t mem_r8(std::uint32_t address) { return static_cast<std::uint8_t>(load<1>(address)); }
  std::uint16_t mem_r16(std::uint32_t address) { return static_cast<std::uint16_t>(load<2>(address)); }
  std::uint32_t mem_r32(std::uint32_t address) { return load<4>(address); }
  // An I/O read, through the side-effect journal when one is in force.
  std::uint32_t deviceRead(std::uint32_t address, std::uint32_t width);

  // A narrow store takes the whole source register: memory keeps its low
  // bytes, a device register is handed all of it, as the console's bus does.
  void mem_w8(std::uint32_t address, std::uint32_t value, psx::cpu::ExecutableWriteSource source);
  void mem_w16(std::uint32_t address, std::uint32_t value, psx::cpu::ExecutableWriteSource source);
  void mem_w32(std::uint32_t address, std::uint32_t value, psx::cpu::ExecutableWriteSource source);
  // The caller reports one range for its whole transfer.
  void mem_w32_unnotified(std::uint32_t address, std::uint32_t value);
  void mem_write(std::uint32_t address, std::span<const std::uint8_t> bytes, psx::cpu::ExecutableWriteSource source);

  void readBytes(std::uint32_t address, std::span<std::uint8_t> out);
  // Copies at most capacity - 1 bytes up to a NUL and always terminates the
  // buffer; answers the length copied.
  std::size_t readCString(std::uint32_t address, char* buffer, std::size_t capacity);

  // Runs before every store lands; false when the store rollback declares it
  // transient (then nobody attributes, owns or invalidates it).
  bool bookStore(std::uint8_t* host, GuestSpan span);
  // True while a CPU store into RAM or the scratchpad needs no booking, only
  // its bytes, the owner ledger's stamp and the invalidation of code over
  // them.
  bool storesArePlain();
  // Keeps a span's stores in the innermost redraw run; fatal outside guest storage.
  void keepStores(GuestSpan span);

  std::uint32_t io_read(std::uint32_t address, std::uint32_t width);
  void io_write(std::uint32_t address, std::uint32_t value, std::uint32_t width);
  // An access that no memory and no device owns, as the bus answers it: a
  // read of 0 or a dropped write, reported in full the first time it falls
  // below the hardware region.
  std::uint32_t unownedRead(std::uint32_t address, std::uint32_t width);
  void unownedWrite(std::uint32_t address, std::uint32_t value, std::uint32_t width);
  // Whether a store of this width lands: in RAM, the scratchpad or a device
  // register. Any other the bus drops, as unaligned or unowned. Asking
  // changes nothing, reports nothing.
  bool takesStore(std::uint32_t address, std::uint32_t width);
  // A halfword or word inside the register window that does not start at a
  // multiple of its width: the console raises an address error there, so no
  // register answers it.
  static bool unalignedRegisterAccess(std::uint32_t address, std::uint32_t width);
  // The register strings of the unmapped-access report.
  void dumpStringishRegs();
  void mdec_dma_pump();

  std::array<std::uint32_t, 32> gpr{};
  std::uint32_t hi = 0;
  std::uint32_t lo = 0;
  std::uint32_t pc = 0;
  alignas(64) std::array<std::uint8_t, kRamBytes> ram{};
  alignas(64) std::array<std::uint8_t, kScratchpadBytes> scratchpad{};
  Game* game = nullptr;
  SerialPort* serialPort = nullptr;
  psx::game::GameRuntime& runtime;
  // Zero: frames are redrawn from the frame record.
  psx::present::RenderPath renderPath{};
  AnnouncedPicture announcedPicture;
  std::uint32_t lastDrawListHead = 0;
  // The guest entry addresses of the guest calls in progress, innermost last.
  std::array<std::uint32_t, 256> writerStack{};
  std::int32_t writerDepth = 0;
  psx::dma::DmaRegisters dma;
  // The dispatch epoch: advanced by every change of the code images, the
  // native overrides or the platform bindings.
  std::uint64_t catalogGeneration = 1;
  // Interrupts are not dispatched while a native routine or host service runs.
  std::uint32_t nativeEntry = 0;
  // The routine that produces vertices now: the native routine while one runs.
  std::uint32_t placingSite = 0;
  psx::cpu::SideEffectJournal* journal = nullptr;
  psx::WriteRollback writeRollback;
  // Bit 0: interrupt work pending. Bit 1: a host turn is due; that bit is only
  // ever changed with atomic operations.
  std::uint32_t pendingWork = 0;
  std::array<std::uint32_t, 16> cop0{};
  bool mdecPumpReported = false;
  bool unmappedReported = false;
  bool unalignedReported = false;
  bool lappingGpuBlockReported = false;
  std::uint32_t mdecPumpDeferral = 0;
  quorin::Channel spuDmaChannel{"spudma"};

 private:
  template <std::uint32_t kWidth>
  std::uint32_t load(std::uint32_t address) {
    if (const std::uint8_t* host = host_ptr({address, kWidth})) {
      std::uint32_t value = 0;
      std::memcpy(&value, host, kWidth);
      return value;
    }
    return deviceRead(address, kWidth);
  }
  template <std::uint32_t kWidth, bool kNotify>
  [[gnu::always_inline]] inline void writeGuestMemory(std::uint32_t address, std::uint32_t value,
                                                      psx::cpu::ExecutableWriteSource source);
  [[gnu::always_inline]] inline bool book(std::uint8_t* host, GuestSpan span);
  void unmappedAccess(const char* kind, std::uint32_t address, std::uint32_t width);
  // True, having said so, when the bus refuses an unaligned access.
  bool refusedUnaligned(const char* kind, std::uint32_t address, std::uint32_t width);
  // Development checks the configuration asks for, made with the machine.
  void attachOverrideDifferential();
  void attachFunctionReach();

  // Made in this order and ended in reverse, so a member may hold on to any
  // declared before it.
  std::unique_ptr<OtAttr> otAttr_;
  std::unique_ptr<psx::cpu::GuestCallCensus> guestCallCensus_;
  std::unique_ptr<psx::cpu::GuestWriterLatch> guestWriterLatch_;
  std::unique_ptr<psx::present::OwnerLedger> ownerLedger_;
  psx::InPlace<psx::debug::StoreWatch, 24> storeWatch_;
  // Its store-path fields come first; the registers' carried places follow.
  psx::InPlace<psx::cpu::VertexPlaces, 1632> vertexPlaces_;
  std::unique_ptr<psx::cpu::HostTurnClock> hostTurnClock_;
  std::unique_ptr<psx::platform::SpinDetectorState> spinDetector_;
  std::unique_ptr<psx::cpu::Gte> gte_;
  std::unique_ptr<psx::gpu::GpuDevice> gpu_;
  std::unique_ptr<psx::gpu::HostPackets> hostPackets_;
  std::unique_ptr<psx::gpu::OtTables> otTables_;
  std::unique_ptr<psx::cpu::ExecutionControl> executionControl_;
  std::unique_ptr<psx::cpu::ImageCatalog> imageCatalog_;
  std::unique_ptr<psx::cpu::MrecExecutor> mrecExecutor_;
  std::unique_ptr<psx::cpu::NativeDispatcher> nativeDispatcher_;
  std::unique_ptr<psx::present::DepthTest> depthTest_;

 public:
  // The CD-ROM and SPU transfers go through it so that none allocates. Last:
  // its 256 KiB would put the members the store path reads on pages apart.
  std::array<std::uint32_t, 65536> dmaBounce{};
};

inline std::uint8_t* Core::host_ptr(GuestSpan span) {
  if ((span.address & 0x1F800000u) == 0) {
    const std::uint32_t offset = span.address & (kRamBytes - 1);
    return std::uint64_t{offset} + span.size <= kRamBytes ? ram.data() + offset : nullptr;
  }
  const std::uint32_t physical = span.address & 0x1FFFFFFFu;
  if (physical >= kScratchpadBase && std::uint64_t{physical} + span.size <= kScratchpadBase + kScratchpadBytes) {
    return scratchpad.data() + (physical - kScratchpadBase);
  }
  return nullptr;
}
