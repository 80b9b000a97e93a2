#include "runtime/psx/gpu/gp0_record_tap.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "quorin/log.h"
#include "runtime/psx/gpu/device_probe.h"
#include "runtime/psx/gpu/gp0_command.h"
#include "runtime/psx/gpu/gp0_origin.h"
#include "runtime/psx/gpu/record_geometry.h"
#include "runtime/psx/platform/blob.h"
#include "runtime/psx/present/gp0_primitive.h"

namespace psx::gpu {

namespace {

using psx::present::DrawPrimitive;
using psx::present::PrimitiveKind;
using psx::present::RecordVertex;

constexpr std::string_view kChannel = "record-tap";

// The core's parse phases.
constexpr std::uint8_t kIdle = 0;
constexpr std::uint8_t kPolyLinePhase = 1;
constexpr std::uint8_t kQuadPhase = 2;
constexpr std::uint8_t kUploadPhase = 3;
constexpr std::uint8_t kReadPhase = 4;

constexpr bool bit(std::uint32_t word, int index) { return ((word >> index) & 1) != 0; }
bool idle(const DeviceProbe& probe) { return probe.phase == kIdle && probe.fifoDepth == 0; }

// Equality of every field, asked after every executed command: the
// leading run of 32-bit fields is compared as one block of bytes. A field
// added to either structure must join the comparison.
using psx::present::RecordDrawState;
constexpr std::size_t kIntFields = offsetof(RecordDrawState, maskSet);
static_assert(kIntFields == 15 * sizeof(std::int32_t) && sizeof(RecordDrawState) == 64 &&
              sizeof(Gp0DrawRegisters) == 72);
bool sameRegisters(const Gp0DrawRegisters& a, const Gp0DrawRegisters& b) {
  const RecordDrawState& x = a;
  const RecordDrawState& y = b;
  return std::memcmp(&x, &y, kIntFields) == 0 && x.maskSet == y.maskSet && x.maskCheck == y.maskCheck &&
         a.textureDisable == b.textureDisable && a.textureDisableAllowed == b.textureDisableAllowed &&
         a.flipX == b.flipX && a.flipY == b.flipY && a.drawToDisplay == b.drawToDisplay &&
         a.displaySkip == b.displaySkip;
}

}  // namespace

Gp0RecordTap::Gp0RecordTap() { record_.reset(1, true); }

// Every word asks: the core must have taken it, run as many command parts,
// and be at the same point of the same kind of command.
inline bool Gp0RecordTap::framingAgrees(const DeviceProbe& probe) const {
  // The core's phase for each mode, in Mode order.
  static constexpr std::uint8_t kPhases[] = {kIdle, kQuadPhase, kPolyLinePhase, kUploadPhase, kReadPhase};
  if (probe.wordRefused || probe.commandsExecuted != completed_) return false;
  if (probe.phase != kPhases[static_cast<std::size_t>(mode_)]) return false;
  switch (mode_) {
    case Mode::kUpload: return probe.fifoDepth == 0;
    case Mode::kReadBack: return true;
    default: return probe.fifoDepth == count_;
  }
}

// In line, for every textured primitive: most repeat the CLUT before.
inline std::uint32_t Gp0RecordTap::captureClut(std::uint16_t attribute, const DeviceProbe& probe) {
  const std::int32_t mode = state_.textureMode;
  if (mode > 1) return psx::present::kNoClut;
  const std::uint32_t tag = static_cast<std::uint32_t>(mode) << 16 | attribute;
  if (tag != probe.clutTag) clutDisagrees(tag, probe);
  if (tag == clutTag_ && clutOffset_ != psx::present::kNoClut) return clutOffset_;
  return appendClut(tag, probe);
}

// In line in onGp0, its one caller: every command passes here.
[[gnu::always_inline]] inline void Gp0RecordTap::executeCommand(const DeviceProbe& probe) {
  completed_ = 1;
  lastCommand_ = commandWord_;
  if (state_.execute({words_.data(), count_})) stateMoved_ = true;
  feedback_.texturePage(state_.record(), state_.textureDisable);
  const std::uint32_t opcode = commandWord_ >> 24;
  if (opcode >= 0x20 && opcode <= 0x3F) {
    recordPolygon(probe);
  } else if (opcode >= 0x40 && opcode <= 0x5F) {
    recordLine(probe);
  } else if (opcode >= 0x60 && opcode <= 0x7F) {
    recordSprite(probe);
  } else if (opcode == 0x02) {
    const psx::present::VramFill fill = decodeFill({words_.data(), count_}, state_.record());
    feedback_.written({fill.x, fill.y, fill.x + fill.width, fill.y + fill.height});
    record_.append(fill);
  } else if (opcode >= 0x80 && opcode <= 0x9F) {
    psx::present::VramCopy copy = decodeCopy(placedWords(), state_.record());
    copy.slot = slot_;
    feedback_.invalidate();
    record_.append(copy);
  } else if (opcode >= 0xA0 && opcode <= 0xBF) {
    const VramRect rect = Gp0Command::transferRegion(words_[1], words_[2]);
    upload_ = {rect.x, rect.y, rect.width, rect.height, state_.maskSet, state_.maskCheck, 0, firstAddress_};
    uploadRemaining_ = std::uint64_t{static_cast<std::uint32_t>(rect.width)} * static_cast<std::uint32_t>(rect.height);
    feedback_.invalidate();
    mode_ = Mode::kUpload;
  } else if (opcode >= 0xC0 && opcode <= 0xDF) {
    feedback_.invalidate();
    // A read of no rows leaves the core idle.
    if (probe.phase == kReadPhase) mode_ = Mode::kReadBack;
  } else if (opcode == 0x01) {
    clutOffset_ = psx::present::kNoClut;
    feedback_.invalidate();
  }
  count_ = 0;
}

void Gp0RecordTap::onGp0(std::uint32_t word, const Gp0Origin& origin, const DeviceProbe& probe) {
  // Words of a command whose start was missed are never recorded, not even
  // the one after which the core is idle again.
  if (!synced_) {
    if (idle(probe)) resync(probe);
    return;
  }
  completed_ = 0;
  switch (mode_) {
    case Mode::kCommand:
      if (count_ == 0) startCommand(word, origin);
      notePlace(origin);
      push(word);
      if (count_ == expected_) executeCommand(probe);
      break;
    case Mode::kQuadTail:
      notePlace(origin);
      push(word);
      if (count_ == expected_) finishQuad(probe);
      break;
    case Mode::kPolyLine:
      notePlace(origin);
      consumePolyLineWord(word, probe);
      break;
    case Mode::kUpload: takeUploadWord(word); break;
    case Mode::kReadBack: desync(); return;
  }
  if (!synced_) {
    if (idle(probe)) resync(probe);
    return;
  }
  if (!framingAgrees(probe)) return loseFraming(probe);
  // Only an executed command changes draw registers, on either side, and
  // most change none: the core's generation and the decoder say which.
  if (completed_ != 0 && (stateMoved_ || probe.drawGeneration != checkedGeneration_)) {
    requireState(probe.registers(), probe.drawGeneration);
  }
}

void Gp0RecordTap::onDeviceStep(const DeviceProbe& probe) {
  if (!synced_) {
    if (idle(probe)) resync(probe);
    return;
  }
  if (mode_ == Mode::kReadBack && probe.phase != kReadPhase) mode_ = Mode::kCommand;
  const Gp0DrawRegisters registers = probe.registers();
  state_.setControl(registers.textureDisableAllowed, registers.displaySkip);
  completed_ = 0;
  if (!framingAgrees(probe)) return loseFraming(probe);
  requireState(registers, probe.drawGeneration);
}

void Gp0RecordTap::onSoftReset(const DeviceProbe& probe) {
  feedback_.invalidate();
  state_.softReset();
  feedback_.texturePage(state_.record(), state_.textureDisable);
  requireState(probe.registers(), probe.drawGeneration);
}

void Gp0RecordTap::onCommandReset(const DeviceProbe& probe) {
  if (!uploadHalfwords_.empty()) record_.markIncomplete();
  clearParse();
  clutOffset_ = psx::present::kNoClut;
  // The reset also clocked the display, whose field may have turned since
  // the tap last heard of it.
  const Gp0DrawRegisters registers = probe.registers();
  state_.setControl(registers.textureDisableAllowed, registers.displaySkip);
  stateMoved_ = true;
  if (!synced_ && idle(probe)) resync(probe);
}

void Gp0RecordTap::onStateReplaced(const DeviceProbe& probe) {
  record_.markIncomplete();
  feedback_.invalidateAll();
  state_ = Gp0DrawState(probe.registers());
  stateMoved_ = true;
  feedback_.texturePage(state_.record(), state_.textureDisable);
  clearParse();
  clutOffset_ = psx::present::kNoClut;
  synced_ = false;
  if (idle(probe)) resync(probe);
}

void Gp0RecordTap::enterSlot(std::optional<psx::present::OtSlot> slot, bool descending,
                             const psx::present::RecordDrawState& state) {
  if (slot == slot_) return;
  if (slot_ && (!slot || slot->table != slot_->table)) record_.exitTable(slot_->table, state);
  slot_ = slot;
  if (slot_) record_.beginSlot(*slot_, descending, state);
}

void Gp0RecordTap::seal(psx::present::FrameRecord& record) {
  std::swap(record, record_);
  if (!uploadHalfwords_.empty()) record.markIncomplete();
  // A quad whose last vertex is still to come cannot be finished in the
  // next record.
  record_.reset(nextSequence_++, synced_ && mode_ != Mode::kQuadTail);
  clutOffset_ = psx::present::kNoClut;
}

void Gp0RecordTap::resync(const DeviceProbe& probe) {
  synced_ = true;
  clearParse();
  state_ = Gp0DrawState(probe.registers());
  stateMoved_ = true;
}

void Gp0RecordTap::desync() {
  record_.markIncomplete();
  feedback_.invalidateAll();
  synced_ = false;
  clearParse();
}

void Gp0RecordTap::clearParse() {
  mode_ = Mode::kCommand;
  count_ = 0;
  expected_ = 0;
  uploadRemaining_ = 0;
  uploadHalfwords_.clear();
}

void Gp0RecordTap::recordLine(const DeviceProbe& probe) {
  RecordVertex first;
  RecordVertex second;
  decodePlacedLineEnds(placedWords(), first, second);
  state_.offset(first);
  state_.offset(second);
  DrawPrimitive line = lineSegment(commandWord_, first, second);
  line.placingSite = placingSite();
  lastPointSite_ = sites_[count_ - 1];
  appendLine(line, probe);
  if (isPolyLine(commandWord_)) {
    mode_ = Mode::kPolyLine;
    lastPoint_ = second;
    expected_ = bit(commandWord_, 28) ? 2 : 1;
  }
}

void Gp0RecordTap::recordPolygon(const DeviceProbe& probe) {
  const Gp0PrimitiveFlags flags = Gp0PrimitiveFlags::fromCommand(commandWord_);
  const auto clutAttribute = static_cast<std::uint16_t>(flags.textured ? (words_[2] >> 16) & 0x7FFFu : 0);
  // The CLUT first: its pool may fill up and empty the record.
  const std::uint32_t clutOffset = flags.textured ? captureClut(clutAttribute, probe) : psx::present::kNoClut;
  // Built in place; an incomplete record takes nothing, but the quad's
  // framing goes on.
  DrawPrimitive* entry = record_.emplace<DrawPrimitive>();
  if (entry) {
    DrawPrimitive& polygon = *entry;
    polygon.vertexCount = 3;
    polygon.textured = flags.textured;
    polygon.gouraud = flags.gouraud;
    polygon.semiTransparent = flags.semiTransparent;
    polygon.modulated = flags.textured && !flags.rawTexture;
    const std::span<const std::uint32_t> words{words_.data(), count_};
    // Without a place among the words, placing leaves the vertices and the
    // placing site as they were made.
    const bool placed = (placed_ & ((1u << std::min(count_, kPlacedWords)) - 1)) != 0;
    std::size_t cursor = 0;
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
      const bool first = i == 0;
      const std::size_t position = polygonPositionWord(cursor, flags, first);
      polygonVertex(words, cursor, flags, polygon.vertices[first ? 0 : i - 1], first, polygon.vertices[i]);
      if (placed) placeVertex(polygon, i, position);
      // What the draw state's apply does to a polygon, vertex by vertex.
      state_.offset(polygon.vertices[i]);
    }
    polygon.state = state_.record();
    polygon.clutAttribute = clutAttribute;
    polygon.clutOffset = clutOffset;
    stampPacket(polygon);
  }
  // The polygon is the record's last entry, when the record took it.
  if (!flags.quad) {
    if (entry) {
      const auto& vertices = entry->vertices;
      settle(*entry, triangleDrawBounds(vertices[0], vertices[1], vertices[2], entry->state), probe);
    }
    return;
  }
  mode_ = Mode::kQuadTail;
  expected_ = 1 + (flags.textured ? 1 : 0) + (flags.gouraud ? 1 : 0);
}

// Built in place as polygons are: the CLUT first, as its pool may fill up
// and empty the record.
void Gp0RecordTap::recordSprite(const DeviceProbe& probe) {
  const bool textured = bit(commandWord_, 26);
  const std::uint32_t clutOffset =
      textured ? captureClut(static_cast<std::uint16_t>((words_[2] >> 16) & 0x7FFFu), probe) : psx::present::kNoClut;
  DrawPrimitive* sprite = record_.emplace<DrawPrimitive>();
  if (!sprite) return;
  decodeSprite(placedWords(), *sprite);
  sprite->placingSite = placingSite();
  state_.apply(*sprite);
  sprite->clutOffset = clutOffset;
  stampPacket(*sprite);
  settle(*sprite, spriteDrawBounds(sprite->vertices[0], sprite->width, sprite->height, sprite->state), probe);
}

void Gp0RecordTap::finishQuad(const DeviceProbe& probe) {
  completed_ = 1;
  mode_ = Mode::kCommand;
  psx::present::RecordEntry* last = record_.last();
  auto* quad = last ? std::get_if<DrawPrimitive>(last) : nullptr;
  if (quad && quad->kind == PrimitiveKind::kPolygon && quad->vertexCount == 3) {
    const Gp0PrimitiveFlags flags = Gp0PrimitiveFlags::fromCommand(commandWord_);
    std::size_t cursor = 0;
    const std::size_t position = polygonPositionWord(cursor, flags, false);
    polygonVertex({words_.data(), count_}, cursor, flags, quad->vertices[0], false, quad->vertices[3]);
    placeVertex(*quad, 3, position);
    state_.offset(quad->vertices[3]);
    quad->vertexCount = 4;
    settleLast(probe);
  }
  count_ = 0;
  expected_ = 0;
}

void Gp0RecordTap::consumePolyLineWord(std::uint32_t word, const DeviceProbe& probe) {
  if (count_ == 0 && isPolyLineTerminator(word)) {
    mode_ = Mode::kCommand;
    expected_ = 0;
    return;
  }
  push(word);
  if (count_ < expected_) return;
  const std::size_t position = expected_ - 1;
  RecordVertex point = polyLinePoint(placedWords(), 0, position, lastPoint_);
  state_.offset(point);
  const std::uint32_t site = sites_[position];
  completed_ = 1;
  DrawPrimitive segment = lineSegment(commandWord_, lastPoint_, point);
  segment.placingSite = site == lastPointSite_ ? site : 0;
  appendLine(segment, probe);
  lastPoint_ = point;
  lastPointSite_ = site;
  count_ = 0;
}

void Gp0RecordTap::takeUploadWord(std::uint32_t word) {
  for (const std::uint32_t half : {word & 0xFFFFu, word >> 16}) {
    if (uploadRemaining_ == 0) break;
    uploadHalfwords_.push_back(static_cast<std::uint16_t>(half));
    --uploadRemaining_;
  }
  if (uploadRemaining_ != 0) return;
  record_.appendUpload(upload_, uploadHalfwords_);
  uploadHalfwords_.clear();
  mode_ = Mode::kCommand;
}

PacketView Gp0RecordTap::placedWords() const {
  return {{words_.data(), count_}, {places_.data(), std::min(count_, kPlacedWords)}};
}

std::uint32_t Gp0RecordTap::placingSite() const {
  // Only the slots holding a place take part; most commands have none.
  std::uint32_t placed = placed_ & ((1u << std::min(count_, kPlacedWords)) - 1);
  if (placed == 0) return 0;
  const std::uint32_t shared = sites_[std::countr_zero(placed)];
  for (placed &= placed - 1; placed != 0; placed &= placed - 1) {
    if (sites_[std::countr_zero(placed)] != shared) return 0;
  }
  return shared;
}

void Gp0RecordTap::placeVertex(DrawPrimitive& primitive, int index, std::size_t wordIndex) const {
  std::uint32_t site = 0;
  if (wordIndex < kPlacedWords && places_[wordIndex]) {
    applyPlace(primitive.vertices[index], *places_[wordIndex]);
    site = sites_[wordIndex];
  }
  if (index == 0) {
    primitive.placingSite = site;
  } else if (site != primitive.placingSite) {
    primitive.placingSite = 0;
  }
}

void Gp0RecordTap::stampPacket(DrawPrimitive& primitive) const {
  primitive.wordAddress = firstAddress_;
  primitive.packet = firstNode_;
  primitive.writer = firstWriter_;
  primitive.opcode = static_cast<std::uint8_t>(commandWord_ >> 24);
  primitive.slot = slot_;
}

// Lines come bare from their decoder, their ends already offset, and are
// copied in; polygons and sprites are built in place in the record.
void Gp0RecordTap::appendLine(DrawPrimitive& line, const DeviceProbe& probe) {
  line.state = state_.record();
  stampPacket(line);
  record_.append(line);
  settleLast(probe);
}

void Gp0RecordTap::runPastCommand(std::size_t words) const {
  quorin::error(kChannel, "FATAL: a quiet run of {} words after {} reaches past a command of {}", words, count_,
                expected_);
  std::abort();
}

std::uint32_t Gp0RecordTap::appendClut(std::uint32_t tag, const DeviceProbe& probe) {
  clutTag_ = tag;
  clutOffset_ = record_.appendClut(probe.clut().first(tag >> 16 == 1 ? 256 : 16));
  return clutOffset_;
}

void Gp0RecordTap::clutDisagrees(std::uint32_t tag, const DeviceProbe& probe) const {
  quorin::error(kChannel, "FATAL: CLUT 0x{:04X} at texture mode {} decoded but the device cached 0x{:08X}",
                tag & 0xFFFF, tag >> 16, probe.clutTag);
  std::abort();
}

// Where a game samples what it drew this field, the renderer's own copy of
// VRAM would be stale: the primitive gives way to the core's pixels.
void Gp0RecordTap::settleLast(const DeviceProbe& probe) {
  psx::present::RecordEntry* last = record_.last();
  if (const auto* primitive = last ? std::get_if<DrawPrimitive>(last) : nullptr) {
    settle(*primitive, drawBounds(*primitive), probe);
  }
}

void Gp0RecordTap::settle(const DrawPrimitive& primitive, RecordRect bounds, const DeviceProbe& probe) {
  if (feedback_.drawn(primitive, bounds)) giveWay(primitive, bounds, probe);
}

// Apart from settle, which every primitive passes, so that its few
// instructions do not pay for this copy's registers.
void Gp0RecordTap::giveWay(const DrawPrimitive& primitive, RecordRect bounds, const DeviceProbe& probe) {
  if (bounds.empty()) return;
  const std::int32_t width = bounds.right - bounds.left;
  scratch_.clear();
  const std::span<const std::uint16_t> vram = probe.vram();
  for (std::int32_t y = bounds.top; y < bounds.bottom; ++y) {
    const auto row =
        vram.subspan(static_cast<std::size_t>(y * kVramWidth + bounds.left), static_cast<std::size_t>(width));
    scratch_.insert(scratch_.end(), row.begin(), row.end());
  }
  const psx::present::VramUpload upload{bounds.left, bounds.top, width, bounds.bottom - bounds.top, false, false, 0,
                                        primitive.wordAddress};
  record_.dropLast();
  record_.appendUpload(upload, scratch_);
}

void Gp0RecordTap::loseFraming(const DeviceProbe& probe) {
  desync();
  if (idle(probe)) resync(probe);
}

void Gp0RecordTap::requireState(const Gp0DrawRegisters& registers, std::uint32_t generation) {
  if (sameRegisters(state_, registers)) {
    stateMoved_ = false;
    checkedGeneration_ = generation;
    return;
  }
  quorin::error(kChannel, "FATAL: draw state after GP0 0x{:08X} decodes as [{}] but the device holds [{}]",
                lastCommand_, describe(state_), describe(registers));
  std::abort();
}

void Gp0RecordTap::save(psx::platform::BlobWriter& writer) const {
  writer.u64(record_.sequence());
  writer.u64(nextSequence_);
  const bool whole = synced_ && mode_ == Mode::kCommand && count_ == 0 && record_.complete();
  writer.boolean(whole);
  if (!whole) return;
  record_.save(writer);
  feedback_.save(writer);
}

bool Gp0RecordTap::read(psx::platform::BlobReader& reader, TapResume& resume, std::string& error) {
  resume.sequence = reader.u64();
  resume.nextSequence = reader.u64();
  if (!reader.ok() || resume.sequence >= resume.nextSequence) {
    error = "record tap: its sequences do not decode";
    return false;
  }
  const bool saved = reader.boolean();
  const std::string_view undecoded = "record tap: the record in progress or its texture writes do not decode";
  if (!reader.ok()) {
    error = undecoded;
    return false;
  }
  if (!saved) return true;
  psx::present::FrameRecord& record = resume.record.emplace();
  if (!record.load(reader, error)) return false;
  if (record.sequence() != resume.sequence || !resume.feedback.load(reader)) {
    error = undecoded;
    return false;
  }
  return true;
}

void Gp0RecordTap::resume(TapResume& resume) {
  nextSequence_ = resume.nextSequence;
  if (resume.record && synced_) {
    record_ = std::move(*resume.record);
    feedback_ = std::move(resume.feedback);
    return;
  }
  record_.reset(resume.sequence, false);
}

}  // namespace psx::gpu
