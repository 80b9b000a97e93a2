#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace psx::audio {
class XaStream;
}

namespace psx::cd {

class Disc;

// When an owed read completion falls due: after the modelled seek and
// sector time, or at once.
enum class ReadTiming : std::uint8_t { kModelled = 0, kAtOnce = 1 };

// The register offset from 0x1F801800.
enum class CdcRegister : std::uint8_t { k0 = 0, k1 = 1, k2 = 2, k3 = 3 };

// The interrupt type a response raises; the drive never produces 4.
enum class CdcResponse : std::uint8_t { kDataReady = 1, kComplete = 2, kAcknowledge = 3, kError = 5 };

// The command bytes the controller knows; 0x17 and 0x18 are none.
enum class CdcCommand : std::uint8_t {
  kGetstat = 0x01,
  kSetloc = 0x02,
  kPlay = 0x03,
  kForward = 0x04,
  kBackward = 0x05,
  kReadN = 0x06,
  kMotorOn = 0x07,
  kStop = 0x08,
  kPause = 0x09,
  kInit = 0x0A,
  kMute = 0x0B,
  kDemute = 0x0C,
  kSetfilter = 0x0D,
  kSetmode = 0x0E,
  kGetparam = 0x0F,
  kGetlocL = 0x10,
  kGetlocP = 0x11,
  kSetSession = 0x12,
  kGetTN = 0x13,
  kGetTD = 0x14,
  kSeekL = 0x15,
  kSeekP = 0x16,
  kTest = 0x19,
  kGetID = 0x1A,
  kReadS = 0x1B,
  kReset = 0x1C,
  kGetQ = 0x1D,
  kReadTOC = 0x1E,
};

// Where a sector's payload lies in the raw sector, by the mode byte.
struct SectorFraming {
  std::size_t offset;
  std::int32_t size;
};
SectorFraming sectorFraming(std::uint8_t mode);

// The console's CD-ROM controller and drive at its four I/O registers, on
// emulated time counted in CPU ticks (33,868,800 a second). It only moves
// when the clock services it; without a tick source no command executes and
// the drive never reads. Its registers, commands and response ring live in
// cd_controller.cpp, the drive head, sector routing and data FIFO in
// cd_drive.cpp. All its state is plain data; the disc and the XA stream are
// borrowed from the machine.
class CdController {
 public:
  // How far retirePendingCommand runs a pending command.
  enum class RetireTo : std::uint8_t { kFirstResponse = 0, kEnd = 1 };

  using TickSource = std::uint64_t (*)(void* context);
  using RawRead = bool (*)(Disc* disc, std::int32_t lba, std::uint8_t* out, std::size_t length);
  using Subq = bool (*)(Disc* disc, std::int32_t lba, std::uint8_t* out8);

  static constexpr std::size_t kParameterCapacity = 16;
  static constexpr std::size_t kResponseBytes = 16;
  static constexpr std::int32_t kRingEntries = 8;
  static constexpr std::size_t kDataFifoBytes = 2340;
  static constexpr std::uint64_t kSingleSpeedSectorTicks = 451'584;
  static constexpr std::uint64_t kDoubleSpeedSectorTicks = 225'792;
  static constexpr std::uint8_t kOwedCapacity = 4;

  // The status byte: bit 0 error (only ever in responses), 1 motor on, 2
  // seek error (the head ran off the disc and the motor stopped), 5 reading,
  // 6 seeking (a read's head on its way to the first sector).
  static constexpr std::uint8_t kStatusError = 0x01;
  static constexpr std::uint8_t kStatusMotorOn = 0x02;
  static constexpr std::uint8_t kStatusSeekError = 0x04;
  static constexpr std::uint8_t kStatusReading = 0x20;
  static constexpr std::uint8_t kStatusSeeking = 0x40;
  // The mode byte: double speed, XA playback, whole sector, the 2,328-byte
  // payload, filter on; the other bits are kept and do nothing.
  static constexpr std::uint8_t kModeDoubleSpeed = 0x80;
  static constexpr std::uint8_t kModeXaPlayback = 0x40;
  static constexpr std::uint8_t kModeWholeSector = 0x20;
  static constexpr std::uint8_t kModeLongPayload = 0x10;
  static constexpr std::uint8_t kModeFilter = 0x08;

  std::uint8_t read(CdcRegister reg);
  void write(CdcRegister reg, std::uint8_t value);

  // Zeroes everything but the hold flag and the disc and XA bindings; the
  // tick source goes too, so the machine binds it again after.
  void reset();
  void bindTickSource(void* context, TickSource source);
  void attach(Disc* disc, psx::audio::XaStream* xa);
  // Replaces what reset binds (the disc's raw sectors and Q positions).
  void bindSectorSource(RawRead rawRead, Subq subq);

  // The earliest tick at which service has something to do.
  bool nextDeadlineTicks(std::uint64_t& out) const;
  // Runs everything due now; answers whether a response became current,
  // which the machine turns into its CD-ROM interrupt.
  bool service();

  std::uint8_t currentIrqType() const;
  bool queueEmpty() const { return head_ == tail_; }
  bool irqLine() const;
  // Copies the unread bytes of the current (or, ring empty, the last)
  // response, at most `max` of them, marks them read; answers how many
  // were unread.
  std::int32_t takeCurrentResponse(std::uint8_t* out, std::int32_t max);

  // The native CD library's side door: a command with the parameters the
  // guest left in the FIFO, after finishing a pending one to its first
  // response; and a continuous read from an LBA, after finishing a pending
  // command whole.
  void issueCommand(std::uint8_t command);
  void beginRead(std::int32_t lba);
  void setMode(std::uint8_t mode);
  void setFilter(std::uint8_t file, std::uint8_t channel);
  bool getlocL(std::uint8_t* out8) const;
  bool getlocP(std::uint8_t* out8);

  // 0 data (or XA playback off), 1 XA audio that passes the filter, 2 XA
  // audio filtered out.
  int sectorRoute(const std::uint8_t* rawSector) const;
  // DMA channel 3: fills all `count` words, zeros past the data; answers
  // the words that came from the FIFO.
  std::uint32_t dmaRead(std::uint32_t* words, std::uint32_t count);
  // Runs the armed sector event now, whatever its deadline; answers whether
  // one was armed.
  bool reachNextSector();
  bool rawRead(std::int32_t lba, std::uint8_t* out, std::size_t length) { return rawRead_(disc_, lba, out, length); }

  std::uint8_t index() const { return index_; }
  std::uint8_t status() const { return status_; }
  std::uint8_t mode() const { return mode_; }
  std::uint8_t irqEnable() const { return irqEnable_; }
  std::int32_t headLba() const { return headLba_; }
  std::int32_t targetLba() const { return targetLba_; }
  bool reading() const { return reading_; }
  std::uint64_t becameCurrent() const { return becameCurrent_; }
  // Set when a response whose type is enabled became current; the machine
  // moves it into I_STAT and clears it.
  bool irqLatch() const { return irqLatch_; }
  void clearIrqLatch() { irqLatch_ = false; }
  // In hold mode the head waits until the guest has taken each sector.
  bool hold() const { return hold_; }
  void setHold(bool hold) { hold_ = hold; }
  // While set, no owed read completion is announced.
  bool owedHold() const { return owedHold_; }
  void setOwedHold(bool hold) { owedHold_ = hold; }

  // A native read put its sectors in guest RAM at once; the guest still
  // expects a data-ready when the drive would have read them. Owes one,
  // due after the previous one; false when four are owed already (or,
  // without a tick source, the ring is full). The head ends where the read
  // ended.
  bool postDataReadyAfterRead(std::int32_t firstLba, std::uint32_t count, std::uint8_t mode, ReadTiming timing);
  // Announces the first owed completion once due, when nothing is current
  // and no hold is active; one per call.
  bool serviceReadCompletions();
  std::uint8_t owedCount() const { return owedCount_; }
  std::uint64_t owedDeadline(std::uint8_t index) const { return owedDeadlines_[index]; }

  struct Response {
    CdcResponse type = CdcResponse::kDataReady;
    std::array<std::uint8_t, kResponseBytes> bytes{};
    std::int32_t length = 0;
  };
  // What a save state carries: the registers, the drive, the command in
  // flight and the response ring. The hold flags and the bindings are the
  // machine's, not the state's.
  struct Saved {
    std::uint8_t index = 0;
    std::array<std::uint8_t, kParameterCapacity> params{};
    std::int32_t paramCount = 0;
    std::array<std::uint8_t, kDataFifoBytes> dataFifo{};
    std::int32_t dataLength = 0;
    std::int32_t dataRead = 0;
    std::uint8_t irqEnable = 0x1F;
    std::uint8_t status = kStatusMotorOn;
    std::int32_t headLba = 0;
    std::int32_t targetLba = 0;
    std::array<std::uint8_t, 8> header{};
    bool headerValid = false;
    bool readSincePowerOn = false;
    std::uint8_t mode = 0;
    std::uint8_t filterFile = 0;
    std::uint8_t filterChannel = 0;
    bool reading = false;
    bool firstSector = false;
    bool dataRequested = false;
    bool sectorPending = false;
    bool driveArmed = false;
    std::uint64_t driveDeadline = 0;
    bool commandPending = false;
    std::uint8_t command = 0;
    std::uint8_t phase = 0;
    std::uint8_t transit = 0;
    std::array<std::uint8_t, kParameterCapacity> args{};
    std::uint8_t argCount = 0;
    std::uint64_t commandDeadline = 0;
    std::uint8_t owedCount = 0;
    std::array<std::uint64_t, kOwedCapacity> owedDeadlines{};
    std::array<Response, kRingEntries> responses{};
    std::int32_t head = 0;
    std::int32_t tail = 0;
    std::int32_t responseRead = 0;
    std::uint64_t becameCurrent = 0;
    bool irqLatch = false;
  };
  Saved saved() const;
  // The caller has checked every count and cursor against its buffer.
  void restore(const Saved& saved);

 private:
  template <typename Controller, typename State, typename Visit>
  static void visitSaved(Controller& controller, State& state, Visit visit);

  static bool discRawRead(Disc* disc, std::int32_t lba, std::uint8_t* out, std::size_t length);
  static bool discSubq(Disc* disc, std::int32_t lba, std::uint8_t* out8);

  // Registers and the response ring (cd_controller.cpp).

  // 0 without a tick source.
  std::uint64_t now() const;
  std::uint8_t statusRegister() const;
  std::uint8_t responseByte();
  void writeIrqEnable(std::uint8_t value);
  void acknowledge(std::uint8_t value);
  bool ringFull() const { return ((tail_ + 1) & (kRingEntries - 1)) == head_; }
  // Dropped silently when the ring is full.
  void raise(CdcResponse type, const std::uint8_t* bytes, std::int32_t length);
  void raise(CdcResponse type, std::initializer_list<std::uint8_t> bytes);
  void raiseError(std::uint8_t statusByte, std::uint8_t code);
  void responseBecameCurrent();
  const Response& resultsEntry() const;

  // The command pipeline.
  void scheduleCommand(std::uint8_t command);
  std::uint8_t popParameter();
  void transferNextParameter();
  int serviceCommand(bool queueEmpty);
  void actOnPipeline(int step);
  void finishCommandExecution(std::uint64_t delay);
  void retirePendingCommand(RetireTo retireTo);
  std::uint64_t execCommand(std::uint8_t command);
  void completeCommand();
  std::uint64_t seekTime(std::int32_t target) const;
  void stopHead();
  // The head ran off the disc at targetLba_: the motor stops and the place
  // is lost, so GetlocL and GetlocP have nothing to answer until a command
  // puts the head back on the disc.
  void failSeek();

  // The drive (cd_drive.cpp).
  std::uint64_t sectorPeriod() const;
  void startContinuousRead();
  // Tells the guest with a data-ready; false when the ring had no room.
  bool stopContinuousRead();
  void scheduleSectorEventAfter(std::uint64_t origin);
  void scheduleSectorEvent();
  void cancelDriveEvent();
  bool serviceDueSector(std::uint64_t now);
  void serviceDriveEvent();
  // Whether the sector is XA audio for the stream; pushes it when it passes.
  bool routeAudio(const std::uint8_t* sector, std::int32_t lba);
  int routeDriveSector(std::int32_t lba, std::uint8_t* buffer);
  int consumeSector(std::int32_t lba);
  bool loadSector(std::int32_t lba);
  bool readSectorFor(std::int32_t lba, std::uint8_t* buffer);
  void fillFifo(const std::uint8_t* sector);
  // Holds eight header bytes read off the disc as the last ones: GetlocL
  // answers them, and the drive counts as having read.
  void latchHeader(const std::uint8_t* header8);
  // The header of the sector at lba, made up for the pregap the image leaves
  // out; false where there is no sector.
  bool headerAt(std::int32_t lba, std::array<std::uint8_t, 8>& out);
  // Latches headerAt(lba); false, with no header, where there is none.
  bool latchHeaderAt(std::int32_t lba);
  // The Q position of a place the head can be: a sector of the disc's
  // tracks, or the lead-out's first sector, the farthest a seek reaches.
  // Past it a seek fails, and a head left there has lost its place.
  bool headPosition(std::int32_t lba, std::uint8_t* out8);
  bool leadOutStart(std::int32_t lba);
  void emptyFifo();
  void sectorConsumed();
  std::int32_t sectorPayloadBytes() const;
  std::uint8_t dataFifoByte();
  void writeRequestRegister(std::uint8_t value);

  std::uint8_t index_ = 0;
  std::array<std::uint8_t, kParameterCapacity> params_{};
  std::int32_t paramCount_ = 0;
  std::array<std::uint8_t, kDataFifoBytes> dataFifo_{};
  std::int32_t dataLength_ = 0;
  std::int32_t dataRead_ = 0;
  std::uint8_t irqEnable_ = 0x1F;
  std::uint8_t status_ = kStatusMotorOn;
  std::int32_t headLba_ = 0;
  std::int32_t targetLba_ = 0;
  // Bytes 12 to 19 of the last sector the drive read.
  std::array<std::uint8_t, 8> header_{};
  bool headerValid_ = false;
  // A read, the guest's or a native one, or a data seek has reached the
  // disc since power-on. Until then Init leaves GetlocL nothing to answer.
  bool readSincePowerOn_ = false;
  std::uint8_t mode_ = 0;
  std::uint8_t filterFile_ = 0;
  std::uint8_t filterChannel_ = 0;
  bool reading_ = false;
  bool firstSector_ = false;
  bool dataRequested_ = false;
  // A data-ready went out for the sector after headLba_ and it was not taken.
  bool sectorPending_ = false;
  bool hold_ = false;
  bool driveArmed_ = false;
  std::uint64_t driveDeadline_ = 0;
  bool commandPending_ = false;
  std::uint8_t command_ = 0;
  // 0xFF waiting to start, 0 moving parameters, 1 ready to execute, 2
  // waiting to complete.
  std::uint8_t phase_ = 0;
  std::uint8_t transit_ = 0;
  std::array<std::uint8_t, kParameterCapacity> args_{};
  std::uint8_t argCount_ = 0;
  std::uint64_t commandDeadline_ = 0;
  bool owedHold_ = false;
  std::uint8_t owedCount_ = 0;
  // Ascending, in the order raised.
  std::array<std::uint64_t, kOwedCapacity> owedDeadlines_{};
  void* tickContext_ = nullptr;
  TickSource tickSource_ = nullptr;
  // At most seven wait: full when tail + 1 meets head. The entry at head is
  // the current response, the one the guest sees.
  std::array<Response, kRingEntries> responses_{};
  std::int32_t head_ = 0;
  std::int32_t tail_ = 0;
  std::int32_t responseRead_ = 0;
  std::uint64_t becameCurrent_ = 0;
  bool irqLatch_ = false;
  Disc* disc_ = nullptr;
  psx::audio::XaStream* xa_ = nullptr;
  RawRead rawRead_ = &discRawRead;
  Subq subq_ = &discSubq;
};

}  // namespace psx::cd
