// The saved form of a frame record: little-endian, no padding, no version and
// no length of its own (the enclosing save-state data frames it).
#include <algorithm>
#include <bit>

#include <fmt/core.h>

#include "runtime/psx/platform/blob.h"
#include "runtime/psx/present/frame_record.h"

namespace psx::present {

namespace {

using psx::platform::BlobReader;
using psx::platform::BlobWriter;

// The float is stored as its exact bit pattern in a u32, so every value, NaNs included, reads back
// bit for bit.
void writeFloat(BlobWriter& writer, float value) { writer.u32(std::bit_cast<std::uint32_t>(value)); }
float readFloat(BlobReader& reader) { return std::bit_cast<float>(reader.u32()); }

// Fifteen i32 fields and then two booleans. readState must read them in exactly this order.
void writeState(BlobWriter& writer, const RecordDrawState& state) {
  for (std::int32_t value :
       {state.areaLeft, state.areaTop, state.areaRight, state.areaBottom, state.offsetX, state.offsetY, state.pageX,
        state.pageY, state.textureMode, state.blendMode, state.windowMaskX, state.windowMaskY, state.windowOffsetX,
        state.windowOffsetY, state.skipParity}) {
    writer.i32(value);
  }
  writer.boolean(state.maskSet);
  writer.boolean(state.maskCheck);
}

RecordDrawState readState(BlobReader& reader) {
  RecordDrawState state;
  for (std::int32_t* value :
       {&state.areaLeft, &state.areaTop, &state.areaRight, &state.areaBottom, &state.offsetX, &state.offsetY,
        &state.pageX, &state.pageY, &state.textureMode, &state.blendMode, &state.windowMaskX, &state.windowMaskY,
        &state.windowOffsetX, &state.windowOffsetY, &state.skipParity}) {
    *value = reader.i32();
  }
  state.maskSet = reader.boolean();
  state.maskCheck = reader.boolean();
  return state;
}

// Always seven bytes; an absent slot is written as table 0, bucket 0.
void writeSlot(BlobWriter& writer, const std::optional<OtSlot>& slot) {
  writer.boolean(slot.has_value());
  writer.u16(slot ? slot->table : 0);
  writer.u32(slot ? slot->bucket : 0);
}

// Table and bucket are read even when absent, so the reader stays on the fixed seven bytes.
std::optional<OtSlot> readSlot(BlobReader& reader) {
  const bool present = reader.boolean();
  OtSlot slot;
  slot.table = reader.u16();
  slot.bucket = reader.u32();
  if (!present) return std::nullopt;
  return slot;
}

// Position first, then five bytes of colour and texture coordinates, four floats and the tag, in
// the order readVertex reads them.
void writeVertex(BlobWriter& writer, const RecordVertex& vertex) {
  writer.i32(vertex.x);
  writer.i32(vertex.y);
  for (std::uint8_t value : {vertex.r, vertex.g, vertex.b, vertex.u, vertex.v}) writer.u8(value);
  writeFloat(writer, vertex.subPixelX);
  writeFloat(writer, vertex.subPixelY);
  writeFloat(writer, vertex.depth);
  writeFloat(writer, vertex.step);
  writer.u32(vertex.tag);
}

RecordVertex readVertex(BlobReader& reader) {
  RecordVertex vertex;
  vertex.x = reader.i32();
  vertex.y = reader.i32();
  for (std::uint8_t* value : {&vertex.r, &vertex.g, &vertex.b, &vertex.u, &vertex.v}) *value = reader.u8();
  vertex.subPixelX = readFloat(reader);
  vertex.subPixelY = readFloat(reader);
  vertex.depth = readFloat(reader);
  vertex.step = readFloat(reader);
  vertex.tag = reader.u32();
  return vertex;
}

// The kind is saved as one byte. Unknown values are refused by validate, not here.
void writeEntry(BlobWriter& writer, const DrawPrimitive& primitive) {
  writer.u8(static_cast<std::uint8_t>(primitive.kind));
  writer.i32(primitive.vertexCount);
  for (bool flag : {primitive.textured, primitive.gouraud, primitive.semiTransparent, primitive.modulated,
                    primitive.flipX, primitive.flipY, primitive.uiLayer}) {
    writer.boolean(flag);
  }
  writer.i32(primitive.width);
  writer.i32(primitive.height);
  // Every element of vertices is written, not only vertexCount of them. The reader fills as many
  // as a default primitive holds, so both sides must agree on that size.
  for (const RecordVertex& vertex : primitive.vertices) writeVertex(writer, vertex);
  writer.u32(primitive.clutOffset);
  writer.u16(primitive.clutAttribute);
  writeState(writer, primitive.state);
  writer.u32(primitive.wordAddress);
  writer.u32(primitive.packet);
  writer.u32(primitive.placingSite);
  writeSlot(writer, primitive.slot);
  writer.u32(primitive.writer);
  writer.u8(primitive.opcode);
  // The font always takes two bytes, presence then value, with 0 when absent, so the entry's
  // length does not depend on it.
  writer.boolean(primitive.glyphFont.has_value());
  writer.u8(primitive.glyphFont.value_or(0));
}

void readEntry(BlobReader& reader, DrawPrimitive& primitive) {
  // The byte is cast without a check; validate refuses a kind past 2.
  primitive.kind = static_cast<PrimitiveKind>(reader.u8());
  primitive.vertexCount = reader.i32();
  for (bool* flag : {&primitive.textured, &primitive.gouraud, &primitive.semiTransparent, &primitive.modulated,
                     &primitive.flipX, &primitive.flipY, &primitive.uiLayer}) {
    *flag = reader.boolean();
  }
  primitive.width = reader.i32();
  primitive.height = reader.i32();
  for (RecordVertex& vertex : primitive.vertices) vertex = readVertex(reader);
  primitive.clutOffset = reader.u32();
  primitive.clutAttribute = reader.u16();
  primitive.state = readState(reader);
  primitive.wordAddress = reader.u32();
  primitive.packet = reader.u32();
  primitive.placingSite = reader.u32();
  primitive.slot = readSlot(reader);
  primitive.writer = reader.u32();
  primitive.opcode = reader.u8();
  // Both bytes are consumed before deciding, which keeps the reader aligned when there is no font.
  const bool hasFont = reader.boolean();
  const std::uint8_t font = reader.u8();
  if (hasFont) primitive.glyphFont = font;
}

void writeEntry(BlobWriter& writer, const VramFill& fill) {
  // Five i32 fields and then the colour; readEntry for VramFill mirrors this order.
  for (std::int32_t value : {fill.x, fill.y, fill.width, fill.height, fill.skipParity}) writer.i32(value);
  writer.u16(fill.colour);
}

void readEntry(BlobReader& reader, VramFill& fill) {
  for (std::int32_t* value : {&fill.x, &fill.y, &fill.width, &fill.height, &fill.skipParity}) *value = reader.i32();
  fill.colour = reader.u16();
}

// Integer rectangle, mask flags, six sub-pixel floats and then the slot.
void writeEntry(BlobWriter& writer, const VramCopy& copy) {
  for (std::int32_t value :
       {copy.sourceX, copy.sourceY, copy.destinationX, copy.destinationY, copy.width, copy.height}) {
    writer.i32(value);
  }
  writer.boolean(copy.maskSet);
  writer.boolean(copy.maskCheck);
  for (float value : {copy.sourceSubPixelX, copy.sourceSubPixelY, copy.destinationSubPixelX,
                      copy.destinationSubPixelY, copy.sizeSubPixelX, copy.sizeSubPixelY}) {
    writeFloat(writer, value);
  }
  writeSlot(writer, copy.slot);
}

void readEntry(BlobReader& reader, VramCopy& copy) {
  for (std::int32_t* value :
       {&copy.sourceX, &copy.sourceY, &copy.destinationX, &copy.destinationY, &copy.width, &copy.height}) {
    *value = reader.i32();
  }
  copy.maskSet = reader.boolean();
  copy.maskCheck = reader.boolean();
  for (float* value : {&copy.sourceSubPixelX, &copy.sourceSubPixelY, &copy.destinationSubPixelX,
                       &copy.destinationSubPixelY, &copy.sizeSubPixelX, &copy.sizeSubPixelY}) {
    *value = readFloat(reader);
  }
  copy.slot = readSlot(reader);
}

void writeEntry(BlobWriter& writer, const VramUpload& upload) {
  for (std::int32_t value : {upload.x, upload.y, upload.width, upload.height}) writer.i32(value);
  writer.boolean(upload.maskSet);
  writer.boolean(upload.maskCheck);
  // The offset is saved as is; validate later checks that the pixels it names lie inside the
  // upload pool.
  writer.u32(upload.poolOffset);
  writer.u32(upload.wordAddress);
}

void readEntry(BlobReader& reader, VramUpload& upload) {
  for (std::int32_t* value : {&upload.x, &upload.y, &upload.width, &upload.height}) *value = reader.i32();
  upload.maskSet = reader.boolean();
  upload.maskCheck = reader.boolean();
  upload.poolOffset = reader.u32();
  upload.wordAddress = reader.u32();
}

void writeEntry(BlobWriter& writer, const ReadBackTexture& readBack) {
  for (std::int32_t value : {readBack.sourceX, readBack.sourceY, readBack.sourceWidth, readBack.sourceHeight,
                             readBack.targetX, readBack.targetY, readBack.targetWidth, readBack.targetHeight,
                             readBack.textureMode}) {
    writer.i32(value);
  }
  // Each element of conversion is written as one byte, as many as the array holds.
  for (std::uint8_t value : readBack.conversion) writer.u8(value);
}

void readEntry(BlobReader& reader, ReadBackTexture& readBack) {
  for (std::int32_t* value : {&readBack.sourceX, &readBack.sourceY, &readBack.sourceWidth, &readBack.sourceHeight,
                              &readBack.targetX, &readBack.targetY, &readBack.targetWidth, &readBack.targetHeight,
                              &readBack.textureMode}) {
    *value = reader.i32();
  }
  for (std::uint8_t& value : readBack.conversion) value = reader.u8();
}

// Reads the alternative `index` names; false for an index past the last one.
bool readAlternative(BlobReader& reader, std::uint8_t index, RecordEntry& entry) {
  switch (index) {
    case 0: readEntry(reader, entry.emplace<DrawPrimitive>()); return true;
    case 1: readEntry(reader, entry.emplace<VramFill>()); return true;
    case 2: readEntry(reader, entry.emplace<VramCopy>()); return true;
    case 3: readEntry(reader, entry.emplace<VramUpload>()); return true;
    case 4: readEntry(reader, entry.emplace<ReadBackTexture>()); return true;
    default: return false;
  }
}

// The count and the byte length are both written. readPool refuses a file where the byte length is
// not twice the count.
void writePool(BlobWriter& writer, const std::vector<std::uint16_t>& pool) {
  writer.u32(static_cast<std::uint32_t>(pool.size()));
  writer.u32(static_cast<std::uint32_t>(pool.size() * 2));
  // BlobWriter writes each halfword little-endian, which is the low-byte-first order that readPool
  // decodes.
  for (std::uint16_t halfword : pool) writer.u16(halfword);
}

// A count is trusted only when it was read, fits the cap and could be backed
// by the bytes that follow, so a crafted count never reserves past the input.
bool countFits(const BlobReader& reader, std::uint32_t count, std::size_t cap) {
  return reader.ok() && count <= cap && count <= reader.remaining();
}

bool readPool(BlobReader& reader, std::vector<std::uint16_t>& pool, std::string& message) {
  const std::uint32_t count = reader.u32();
  if (!countFits(reader, count, FrameRecord::kMaxPoolHalfwords)) {
    message = "a pool's size does not decode";
    return false;
  }
  // The resize happens before the byte length is checked. If that check fails, load's refuse
  // resets the record, so no partial pool survives.
  pool.resize(count);
  const std::uint32_t byteLength = reader.u32();
  // The comparison is made in 64 bits, so count * 2 cannot wrap. For example, a count of 4 needs a
  // byteLength of exactly 8.
  if (!reader.ok() || byteLength > reader.remaining() || byteLength != std::uint64_t{count} * 2) {
    message = "a pool's halfwords do not decode";
    return false;
  }
  std::vector<std::uint8_t> bytes(byteLength);
  reader.bytes(bytes);
  for (std::size_t i = 0; i < pool.size(); ++i) {
    // Low byte first: the bytes 0x34 then 0x12 give 0x1234.
    pool[i] = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  return true;
}

template <typename Mark, typename ReadOne>
bool readMarks(BlobReader& reader, std::vector<Mark>& marks, ReadOne readOne) {
  // Marks are read without per-mark checks. load looks at reader.ok() once they are all in.
  const std::uint32_t count = reader.u32();
  if (!countFits(reader, count, FrameRecord::kMaxEntries)) return false;
  marks.resize(count);
  for (Mark& mark : marks) mark = readOne(reader);
  return true;
}

}  // namespace

void FrameRecord::save(BlobWriter& writer) const {
  // Field order here is the format; load reads the same fields in the same order. The draw entry
  // field is a presence flag plus a value, 0 when absent.
  writer.u64(sequence_);
  writer.boolean(complete_);
  writer.boolean(drawEntryField_.has_value());
  writer.i32(drawEntryField_.value_or(0));
  for (const HorizontalMargins& margins : {windows_.picture, windows_.drawn}) {
    writer.i32(margins.left);
    writer.i32(margins.right);
  }
  writer.u32(static_cast<std::uint32_t>(entries_.size()));
  for (const RecordEntry& entry : entries_) {
    // Each entry is tagged with its alternative index in one byte, and then that alternative's own
    // fields follow.
    writer.u8(static_cast<std::uint8_t>(entry.index()));
    std::visit([&writer](const auto& alternative) { writeEntry(writer, alternative); }, entry);
  }
  writePool(writer, clutPool_);
  writePool(writer, uploadPool_);
  writer.u32(static_cast<std::uint32_t>(slotStarts_.size()));
  for (const SlotStart& start : slotStarts_) {
    writeSlot(writer, start.slot);
    writer.u64(start.entry);
    writer.boolean(start.descending);
    writeState(writer, start.state);
  }
  writer.u32(static_cast<std::uint32_t>(tableExits_.size()));
  for (const TableExit& exit : tableExits_) {
    writer.u16(exit.table);
    writer.u64(exit.entry);
    writeState(writer, exit.state);
  }
  writer.u32(static_cast<std::uint32_t>(chainRuns_.size()));
  for (const ChainRun& run : chainRuns_) {
    writer.u32(run.head);
    writer.u64(run.begin);
    writer.u64(run.end);
    writeState(writer, run.state);
  }
}

bool FrameRecord::load(BlobReader& reader, std::string& error) {
  // Starting from a reset gives a known state. refuse resets again, so any failure leaves the
  // record empty, complete and numbered 0.
  reset(0, true);
  const auto refuse = [this, &error](std::string_view message) {
    reset(0, true);
    error = fmt::format("frame record: {}", message);
    return false;
  };

  // The header is read unchecked. A short input leaves the reader failed, and countFits on the
  // entry count catches that.
  sequence_ = reader.u64();
  complete_ = reader.boolean();
  const bool hasDrawEntryField = reader.boolean();
  const std::int32_t drawEntryField = reader.i32();
  if (hasDrawEntryField) drawEntryField_ = drawEntryField;
  for (HorizontalMargins* margins : {&windows_.picture, &windows_.drawn}) {
    margins->left = reader.i32();
    margins->right = reader.i32();
  }

  const std::uint32_t entryCount = reader.u32();
  if (!countFits(reader, entryCount, kMaxEntries)) return refuse("its entry count does not decode");
  entries_.reserve(entryCount);
  for (std::uint32_t i = 0; i < entryCount; ++i) {
    RecordEntry entry;
    // ok() is checked after each entry, so truncated input stops the loop at the entry where it
    // ran out.
    if (!readAlternative(reader, reader.u8(), entry) || !reader.ok()) {
      return refuse(fmt::format("entry {} of {} does not decode", i, entryCount));
    }
    entries_.push_back(std::move(entry));
  }

  std::string message;
  if (!readPool(reader, clutPool_, message) || !readPool(reader, uploadPool_, message)) return refuse(message);

  if (!readMarks(reader, slotStarts_, [](BlobReader& in) {
        SlotStart start;
        // A slot start saved without a slot comes back holding a default OtSlot.
        start.slot = readSlot(in).value_or(OtSlot{});
        start.entry = in.u64();
        start.descending = in.boolean();
        start.state = readState(in);
        return start;
      })) {
    return refuse("its slot starts do not decode");
  }
  if (!readMarks(reader, tableExits_, [](BlobReader& in) {
        TableExit exit;
        exit.table = in.u16();
        exit.entry = in.u64();
        exit.state = readState(in);
        return exit;
      })) {
    return refuse("its table exits do not decode");
  }
  if (!readMarks(reader, chainRuns_, [](BlobReader& in) {
        ChainRun run;
        run.head = in.u32();
        run.begin = in.u64();
        run.end = in.u64();
        run.state = readState(in);
        return run;
      })) {
    return refuse("its chain runs do not decode");
  }
  // This catches truncation inside the mark lists, which readMarks does not check.
  if (!reader.ok()) return refuse("it is truncated");
  // validate checks the references between entries, pools and marks. Its own refuse also resets,
  // and its messages carry the same prefix.
  return validate(error);
}

// Not const: a failure resets the record. It runs after load, on a record that is already filled.
bool FrameRecord::validate(std::string& error) {
  const auto refuse = [this, &error](std::string_view message) {
    reset(0, true);
    error = message;
    return false;
  };
  // Readers trust the flag: an incomplete record describes nothing.
  if (!complete_ && (!entries_.empty() || !clutPool_.empty() || !uploadPool_.empty() || !slotStarts_.empty() ||
                     !tableExits_.empty() || !chainRuns_.empty())) {
    return refuse("frame record: an incomplete record holds entries, pools or marks");
  }
  for (const RecordEntry& entry : entries_) {
    if (const auto* upload = std::get_if<VramUpload>(&entry)) {
      if (upload->width < 0 || upload->height < 0) {
        return refuse("frame record: an upload's pixels lie past the pool");
      }
      const std::uint64_t count =
          static_cast<std::uint64_t>(upload->width) * static_cast<std::uint64_t>(upload->height);
      // A zero-sized upload passes at any offset. For example, an 8 by 16 upload at offset 0 needs
      // 128 halfwords, so a pool of 100 is refused.
      if (count != 0 && uploadPool_.size() < upload->poolOffset + count) {
        return refuse("frame record: an upload's pixels lie past the pool");
      }
    } else if (const auto* primitive = std::get_if<DrawPrimitive>(&entry)) {
      // Only kinds 0 to 2 with 1 to 4 vertices are accepted. A CLUT that clut() cannot find inside
      // the pool is refused too.
      const bool shapeFits = static_cast<std::uint8_t>(primitive->kind) <= 2 && primitive->vertexCount >= 1 &&
                             primitive->vertexCount <= 4;
      if (!shapeFits || (primitive->clutOffset != kNoClut && clut(*primitive).empty())) {
        return refuse("frame record: a primitive's kind, vertex count or CLUT does not decode");
      }
    }
  }
  const std::uint64_t count = entries_.size();
  // Slot starts and table exits may equal the entry count, because they name the next entry to
  // come. Chain runs must be ordered and end within the entries.
  const bool marksFit =
      std::all_of(slotStarts_.begin(), slotStarts_.end(), [count](const SlotStart& s) { return s.entry <= count; }) &&
      std::all_of(tableExits_.begin(), tableExits_.end(), [count](const TableExit& e) { return e.entry <= count; }) &&
      std::all_of(chainRuns_.begin(), chainRuns_.end(),
                  [count](const ChainRun& r) { return r.begin <= r.end && r.end <= count; });
  if (!marksFit) return refuse("frame record: a slot start, table exit or chain run lies past its entries");
  return true;
}

}  // namespace psx::present
