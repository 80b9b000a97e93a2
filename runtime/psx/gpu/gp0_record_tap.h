#pragma once
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/psx/cpu/gte_place.h"
#include "runtime/psx/gpu/gp0_command.h"
#include "runtime/psx/gpu/gp0_origin.h"
#include "runtime/psx/gpu/texture_feedback.h"
#include "runtime/psx/present/frame_record.h"
#include "runtime/psx/present/gp0_draw_state.h"
#include "runtime/psx/present/ot_slot.h"
#include "runtime/psx/present/packet_view.h"

namespace psx::platform {
class BlobReader;
class BlobWriter;
}  // namespace psx::platform

namespace psx::gpu {

struct DeviceProbe;

// A saved tap decoded from a save state, waiting for the device state it
// was saved with to be loaded first.
struct TapResume {
  std::uint64_t sequence = 0;
  std::uint64_t nextSequence = 0;
  std::optional<psx::present::FrameRecord> record;
  TextureFeedback feedback;
};

// The GP0 recorder inside each GPU device: a second decoder beside the
// console GPU core. Every word the core takes comes here with its origin and
// a probe of the core after it; the tap frames the words into commands as
// the core does, turns what they draw or transfer into entries of the frame
// record in progress, and checks after every word that it still frames and
// decodes as the core does. Lost framing only costs the record its
// completeness; a draw state or CLUT that differs from the core's is a
// broken decoder and stops the program. Emulation thread only.
class Gp0RecordTap {
 public:
  Gp0RecordTap();

  void onGp0(std::uint32_t word, const Gp0Origin& origin, const DeviceProbe& probe);
  // Most words start a command of several words or are parameters inside
  // one, and leave a core that ran nothing holding one more word: those are
  // only noted. The device asks before it builds a probe.
  bool takesQuietWord(std::uint32_t word, std::uint32_t fifoDepth) const {
    if (mode_ != Mode::kCommand || !synced_ || fifoDepth != count_ + 1) return false;
    return count_ == 0 ? Gp0Command::packetWordCount(word) > 1 : count_ + 1 < expected_;
  }
  void noteQuietWord(std::uint32_t word, const Gp0Origin& origin) {
    if (count_ == 0) startCommand(word, origin);
    completed_ = 0;
    notePlace(origin);
    push(word);
  }
  // How many words, `next` first, the tap would only note in a row: those
  // before the word that completes the command in progress or starting.
  // None unless the core's FIFO holds just the command's words so far.
  std::size_t quietRun(std::uint32_t next, std::uint32_t fifoDepth) const {
    if (mode_ != Mode::kCommand || !synced_ || fifoDepth != count_) return 0;
    const std::size_t expected = count_ == 0 ? Gp0Command::packetWordCount(next) : expected_;
    return expected > count_ + 1 ? expected - count_ - 1 : 0;
  }
  // A run `quietRun` allowed; `originOf(i)` gives word i's origin.
  template <typename OriginOf>
  void noteQuietWords(std::span<const std::uint32_t> words, const OriginOf& originOf) {
    if (words.empty()) return;
    completed_ = 0;
    const Gp0Origin& first = originOf(0);
    if (count_ == 0) startCommand(words[0], first);
    // The run ends before the word that completes its command, so every
    // word has a slot: none is counted or bounded on its own.
    const std::size_t at = count_;
    if (at + words.size() >= expected_) runPastCommand(words.size());
    // The run's slots are emptied of earlier places at once, so that only
    // the words with a place are noted one by one.
    forgetPlaces(at, words.size());
    words_[at] = words[0];
    if (first.place) setPlace(at, *first.place);
    for (std::size_t i = 1; i < words.size(); ++i) {
      words_[at + i] = words[i];
      const Gp0Origin& origin = originOf(i);
      if (origin.place) setPlace(at + i, *origin.place);
    }
    count_ = at + words.size();
  }
  // After GPUREAD, GPUSTAT and GP1 writes other than the resets.
  void onDeviceStep(const DeviceProbe& probe);
  void onSoftReset(const DeviceProbe& probe);
  void onCommandReset(const DeviceProbe& probe);
  void onStateReplaced(const DeviceProbe& probe);

  void noteDrawEntry(std::int32_t displayField) { record_.noteDrawEntryField(displayField); }
  // The ordering-table slot the following packets belong to.
  void enterSlot(std::optional<psx::present::OtSlot> slot, bool descending, const psx::present::RecordDrawState& state);
  void beginChain(std::uint32_t head, const psx::present::RecordDrawState& state) { record_.beginChain(head, state); }
  void endChain() { record_.endChain(); }
  void appendReadBack(const psx::present::ReadBackTexture& texture) { record_.append(texture); }

  // Hands the record in progress out and starts the next one in the
  // caller's old storage.
  void seal(psx::present::FrameRecord& record);
  bool hasPendingWork() const { return !record_.entries().empty() || !record_.complete(); }

  void save(psx::platform::BlobWriter& writer) const;
  static bool read(psx::platform::BlobReader& reader, TapResume& resume, std::string& error);
  // After the device's state was loaded.
  void resume(TapResume& resume);

 private:
  enum class Mode : std::uint8_t { kCommand, kQuadTail, kPolyLine, kUpload, kReadBack };
  // Places are kept for the first words of a command; no command's first
  // part is longer than nine words.
  static constexpr std::size_t kPlacedWords = 16;
  static constexpr std::size_t kMaxWords = 16;

  void resync(const DeviceProbe& probe);
  void desync();
  void clearParse();
  void startCommand(std::uint32_t word, const Gp0Origin& origin) {
    commandWord_ = word;
    firstAddress_ = origin.wordAddress;
    firstNode_ = origin.node;
    firstWriter_ = origin.writer;
    expected_ = Gp0Command::packetWordCount(word);
  }
  void notePlace(const Gp0Origin& origin) {
    if (count_ < kPlacedWords) notePlaceAt(count_, origin.place);
  }
  void notePlaceAt(std::size_t index, const std::optional<psx::cpu::NotedPlace>& place) {
    if (place) {
      setPlace(index, *place);
    } else {
      forgetPlaces(index, 1);
    }
  }
  void setPlace(std::size_t index, const psx::cpu::NotedPlace& place) {
    sites_[index] = place.site;
    places_[index] = psx::cpu::GtePlace{place.x, place.y, place.depth, place.step, place.tag};
    placed_ |= 1u << index;
  }
  // Empties `count` slots from `first` on, all below kPlacedWords.
  void forgetPlaces(std::size_t first, std::size_t count) {
    const std::uint32_t slots = ((1u << count) - 1) << first;
    for (std::uint32_t placed = placed_ & slots; placed != 0; placed &= placed - 1) {
      const int index = std::countr_zero(placed);
      sites_[index] = 0;
      places_[index].reset();
    }
    placed_ &= ~slots;
  }
  [[noreturn]] void runPastCommand(std::size_t words) const;
  void push(std::uint32_t word) { words_[count_++] = word; }

  void executeCommand(const DeviceProbe& probe);
  void recordLine(const DeviceProbe& probe);
  void recordPolygon(const DeviceProbe& probe);
  void recordSprite(const DeviceProbe& probe);
  void finishQuad(const DeviceProbe& probe);
  void consumePolyLineWord(std::uint32_t word, const DeviceProbe& probe);
  void takeUploadWord(std::uint32_t word);

  PacketView placedWords() const;
  std::uint32_t placingSite() const;
  void placeVertex(psx::present::DrawPrimitive& primitive, int index, std::size_t wordIndex) const;
  void stampPacket(psx::present::DrawPrimitive& primitive) const;
  void appendLine(psx::present::DrawPrimitive& line, const DeviceProbe& probe);
  std::uint32_t captureClut(std::uint16_t attribute, const DeviceProbe& probe);
  [[gnu::noinline]] std::uint32_t appendClut(std::uint32_t tag, const DeviceProbe& probe);
  [[noreturn, gnu::cold]] void clutDisagrees(std::uint32_t tag, const DeviceProbe& probe) const;
  void settleLast(const DeviceProbe& probe);
  // The primitive's drawBounds, when the caller has them.
  void settle(const psx::present::DrawPrimitive& primitive, RecordRect bounds, const DeviceProbe& probe);
  // Replaces the primitive, the last entry, with the core's pixels it drew.
  [[gnu::noinline]] void giveWay(const psx::present::DrawPrimitive& primitive, RecordRect bounds,
                                 const DeviceProbe& probe);

  bool framingAgrees(const DeviceProbe& probe) const;
  // The core framed the words otherwise: what follows cannot be trusted.
  void loseFraming(const DeviceProbe& probe);
  void requireState(const Gp0DrawRegisters& registers, std::uint32_t generation);

  std::uint64_t nextSequence_ = 2;
  psx::present::FrameRecord record_;
  bool synced_ = true;
  Mode mode_ = Mode::kCommand;

  std::array<std::uint32_t, kMaxWords> words_{};
  std::size_t count_ = 0;
  std::array<std::optional<psx::cpu::GtePlace>, kPlacedWords> places_{};
  std::array<std::uint32_t, kPlacedWords> sites_{};
  std::uint32_t placed_ = 0;  // a bit per slot holding a place; the others' sites are 0
  std::size_t expected_ = 0;
  std::uint32_t commandWord_ = 0;  // of the command, polyline or quad in progress
  std::uint32_t firstAddress_ = 0;
  std::uint32_t firstNode_ = 0;
  std::uint32_t firstWriter_ = 0;
  std::uint32_t completed_ = 0;  // commands completed by the current word
  std::optional<psx::present::OtSlot> slot_;

  psx::present::RecordVertex lastPoint_;  // a polyline's, drawing offset included
  std::uint32_t lastPointSite_ = 0;

  psx::present::VramUpload upload_;
  std::uint64_t uploadRemaining_ = 0;  // halfwords still expected
  std::vector<std::uint16_t> uploadHalfwords_;
  std::vector<std::uint16_t> scratch_;

  TextureFeedback feedback_;
  Gp0DrawState state_;
  // The state was compared with the core's at the core's generation and
  // neither side has moved since unless `stateMoved_`.
  bool stateMoved_ = true;
  std::uint32_t checkedGeneration_ = 0;
  std::uint32_t lastCommand_ = 0;
  std::uint32_t clutTag_ = 0;
  std::uint32_t clutOffset_ = psx::present::kNoClut;  // kNoClut: nothing cached
};

}  // namespace psx::gpu
