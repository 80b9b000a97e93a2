/*
 * Saves and loads named sections of field tables in a growable byte buffer, and wraps a whole
 * state in a fixed header. A section is a 32-byte zero-padded name and a 4-byte payload length,
 * then one record per leaf field: a name-length byte, the name, a 4-byte size and the raw bytes.
 * Saving appends at the cursor and patches the length afterwards. Loading scans section headers
 * from the cursor, checks every record of the matching section against the flattened table, and
 * only then copies values in. Failures return 0 and leave their text in a per-thread string that
 * VRSS_LastError reads.
 */
#include "devices/state/state_section.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

// Sizes and lengths go through memcpy in host order, so the assertion pins the stream's integers
// to little-endian order.
static_assert(std::endian::native == std::endian::little, "state sections copy field bytes as they lie in memory");

namespace {

constexpr std::uint32_t kSectionNameBytes = 32;
constexpr std::uint32_t kSectionHeaderBytes = kSectionNameBytes + 4;
constexpr std::uint32_t kDefaultCapacity = 32768;
// The whole-state header is 32 bytes: a marker at its start, the load argument at byte 16 and the
// total length at byte 20.
constexpr std::uint32_t kWholeHeaderBytes = 32;
constexpr std::uint32_t kWholeLengthOffset = 20;
constexpr std::uint32_t kWholeLoadArgOffset = 16;

// Each thread keeps its own last error; refuse stores the text and returns 0 so failure paths can
// return it directly.
thread_local std::string last_error;

int refuse(std::string text) {
  last_error = std::move(text);
  return 0;
}

bool reserve(StateBuffer& stream, std::uint64_t needed) {
  if (needed <= stream.capacity) return true;
  if (needed > UINT32_MAX) return false;
  std::uint64_t capacity = stream.capacity;
  // Growth starts from initialCapacity, or 32768 when that is 0, and doubles: from 0 with no
  // initial capacity, needing 70000 gives 32768, 65536, then 131072.
  if (capacity <= kDefaultCapacity - 1) capacity = stream.initialCapacity ? stream.initialCapacity : kDefaultCapacity;
  while (capacity < needed) capacity *= 2;
  if (capacity > UINT32_MAX) capacity = UINT32_MAX;
  void* grown = std::realloc(stream.data, capacity);
  if (!grown) return false;
  stream.data = static_cast<std::uint8_t*>(grown);
  stream.capacity = static_cast<std::uint32_t>(capacity);
  return true;
}

bool writeBytes(StateBuffer& stream, const void* bytes, std::uint32_t count) {
  const std::uint64_t end = std::uint64_t{stream.cursor} + count;
  if (!reserve(stream, end)) return false;
  if (count) std::memcpy(stream.data + stream.cursor, bytes, count);
  stream.cursor = static_cast<std::uint32_t>(end);
  // Writing behind the end overwrites without shrinking, since length only grows; later patches
  // can therefore land inside bytes already written.
  if (stream.cursor > stream.length) stream.length = stream.cursor;
  return true;
}

bool writeU32(StateBuffer& stream, std::uint32_t value) { return writeBytes(stream, &value, sizeof value); }

std::uint32_t readU32(const std::uint8_t* at) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// A table ends at an entry with size 0 and no name; entries with size 0 or no data are passed
// over, on save and on load alike.
bool isEnd(const StateField& field) { return field.size == 0 && field.name == nullptr; }
bool isSkipped(const StateField& field) { return field.size == 0 || field.data == nullptr; }

bool subWrite(StateBuffer& stream, const StateField* table) {
  for (const StateField* field = table; !isEnd(*field); ++field) {
    if (isSkipped(*field)) continue;
    // The nested table's leaves are written inline in this section with no marker of their own, so
    // nesting leaves no trace in the stream.
    if (field->size == kStateFieldNested) {
      if (!subWrite(stream, static_cast<const StateField*>(field->data))) return false;
      continue;
    }
    const std::size_t nameLength = field->name ? std::strlen(field->name) : 0;
    if (nameLength > kStateFieldNameLimit) {
      last_error = fmt::format("field name '{}' is longer than {} bytes", field->name, kStateFieldNameLimit);
      return false;
    }
    const auto nameByte = static_cast<std::uint8_t>(nameLength);
    // For a field named pc of 4 bytes the record takes 1 + 2 + 4 + 4 = 11 bytes.
    const bool written = writeBytes(stream, &nameByte, 1) &&
                         writeBytes(stream, field->name, static_cast<std::uint32_t>(nameLength)) &&
                         writeU32(stream, field->size) && writeBytes(stream, field->data, field->size);
    if (!written) {
      last_error = fmt::format("no room for field '{}' of {} bytes", field->name ? field->name : "", field->size);
      return false;
    }
  }
  return true;
}

int saveSection(StateBuffer& stream, const StateField* table, const char* sectionName) {
  const std::uint32_t startCursor = stream.cursor;
  const std::uint32_t startLength = stream.length;
  std::uint8_t header[kSectionHeaderBytes] = {};
  const std::size_t nameLength = std::strlen(sectionName);
  // Names longer than 32 bytes are cut, and a name of exactly 32 gets no terminating zero, which
  // the 32-byte strncmp on load allows for.
  std::memcpy(header, sectionName, nameLength < kSectionNameBytes ? nameLength : kSectionNameBytes);
  if (!writeBytes(stream, header, sizeof header)) {
    return refuse(fmt::format("section '{}': no room for its header", sectionName));
  }
  const std::uint32_t payloadStart = stream.cursor;
  if (!subWrite(stream, table)) {
    // A section cut short would mislead every later reader: take it back.
    stream.cursor = startCursor;
    stream.length = startLength;
    return refuse(fmt::format("section '{}': {}", sectionName, last_error));
  }
  const std::uint32_t payloadLength = stream.cursor - payloadStart;
  // The length is patched through an offset rather than a saved pointer because writes during
  // subWrite may have moved the block through realloc.
  std::memcpy(stream.data + payloadStart - 4, &payloadLength, sizeof payloadLength);
  // An empty table still leaves its header, with length 0, in the stream while the call reports
  // failure.
  if (payloadLength == 0) return refuse(fmt::format("section '{}': the table holds no field to save", sectionName));
  return 1;
}

// The leaves of a field table in table order, nested tables in place.
void flatten(const StateField* table, std::vector<const StateField*>& leaves) {
  for (const StateField* field = table; !isEnd(*field); ++field) {
    if (isSkipped(*field)) continue;
    if (field->size == kStateFieldNested) {
      flatten(static_cast<const StateField*>(field->data), leaves);
    } else {
      leaves.push_back(field);
    }
  }
}

bool nameIs(const StateField& field, std::string_view name) { return field.name && std::string_view(field.name) == name; }

// Looks the name up from the first leaf not yet matched, wrapping round, so
// a stream written in table order is matched in one pass.
const StateField* findSF(const std::vector<const StateField*>& leaves, std::size_t& start, std::string_view name) {
  const std::size_t count = leaves.size();
  for (std::size_t step = 0; step < count; ++step) {
    const std::size_t index = (start + step) % count;
    if (!nameIs(*leaves[index], name)) continue;
    // start moves on only when the match sits at start itself; with leaves a, b, c and start 0, a
    // record named b is found at step 1 and start stays 0.
    if (step == 0) start = (start + 1) % count;
    return leaves[index];
  }
  return nullptr;
}

struct PendingCopy {
  const StateField* field;
  std::uint32_t offset;
};

int loadSection(StateBuffer& stream, const StateField* table, const char* sectionName) {
  const std::uint32_t startCursor = stream.cursor;
  const std::uint64_t end = stream.length;
  std::uint64_t at = startCursor;
  std::uint64_t payloadStart = 0;
  std::uint64_t payloadEnd = 0;
  for (;;) {
    // Each pass needs the 32 name bytes; running out cleanly here means no section matched, and
    // the cursor goes back.
    if (at > end || end - at < kSectionNameBytes) {
      stream.cursor = startCursor;
      return refuse(fmt::format("section '{}' is not in the stream", sectionName));
    }
    const auto* name = reinterpret_cast<const char*>(stream.data + at);
    if (end - at < kSectionHeaderBytes) {
      // A cut header or an overlong payload means the stream is damaged, so the cursor is moved to
      // its end rather than restored.
      stream.cursor = stream.length;
      return refuse(fmt::format("section '{}': a section header is cut short", sectionName));
    }
    payloadStart = at + kSectionHeaderBytes;
    payloadEnd = payloadStart + readU32(stream.data + at + kSectionNameBytes);
    if (payloadEnd > end) {
      stream.cursor = stream.length;
      return refuse(fmt::format("section '{}': a payload runs past the end of the stream", sectionName));
    }
    // Comparing at most 32 bytes mirrors the truncation on save, so a longer requested name
    // matches on its first 32 bytes.
    if (std::strncmp(name, sectionName, kSectionNameBytes) == 0) break;
    at = payloadEnd;
  }

  std::vector<const StateField*> leaves;
  flatten(table, leaves);
  std::vector<PendingCopy> copies;
  std::size_t start = 0;
  at = payloadStart;
  while (at < payloadEnd) {
    const std::uint32_t nameLength = stream.data[at];
    // The loop test already guarantees the name-length byte; this checks room for the name and the
    // 4-byte size.
    if (payloadEnd - at < 1 + std::uint64_t{nameLength} + 4) {
      stream.cursor = startCursor;
      return refuse(fmt::format("section '{}': field record at payload byte {} is cut short", sectionName,
                                at - payloadStart));
    }
    const std::string_view name(reinterpret_cast<const char*>(stream.data + at + 1), nameLength);
    const std::uint32_t size = readU32(stream.data + at + 1 + nameLength);
    const std::uint64_t dataAt = at + 1 + nameLength + 4;
    if (payloadEnd - dataAt < size) {
      stream.cursor = startCursor;
      return refuse(fmt::format("section '{}': field '{}' holds {} bytes but the section ends first", sectionName,
                                name, size));
    }
    // Records whose names match no leaf are skipped, so the stream may carry fields this table
    // lacks, and leaves absent from the stream keep their values.
    const StateField* field = leaves.empty() ? nullptr : findSF(leaves, start, name);
    // A field of another size would leave the block half in the old layout
    // and half in the new one; the section is refused rather than loaded so.
    if (field && field->size != size) {
      stream.cursor = startCursor;
      return refuse(fmt::format("section '{}': field '{}' holds {} bytes; this core's holds {}", sectionName, name,
                                size, field->size));
    }
    if (field) copies.push_back({field, static_cast<std::uint32_t>(dataAt)});
    at = dataAt + size;
  }

  // Only a section that reads whole reaches the fields.
  for (const PendingCopy& copy : copies) {
    const std::uint8_t* from = stream.data + copy.offset;
    // Fields flagged kStateFieldBool get each byte reduced to 0 or 1 instead of copied.
    if (copy.field->flags & kStateFieldBool) {
      auto* to = static_cast<std::uint8_t*>(copy.field->data);
      for (std::uint32_t i = 0; i < copy.field->size; ++i) to[i] = from[i] != 0;
    } else {
      std::memcpy(copy.field->data, from, copy.field->size);
    }
  }
  // The cursor returns to where the search began, so every lookup starts from the same point and
  // sections can be loaded in any order.
  stream.cursor = startCursor;
  return 1;
}

}  // namespace

int VRSS_StateAction(StateBuffer* stream, int load, const StateField* table, const char* sectionName) {
  return load ? loadSection(*stream, table, sectionName) : saveSection(*stream, table, sectionName);
}

const char* VRSS_LastError() { return last_error.c_str(); }

int VRSS_Refuse(const char* reason) { return refuse(reason); }

int VRSS_SaveSM(StateBuffer* stream, VRSS_WholeStateAction action) {
  const std::uint32_t start = stream->cursor;
  // Only the 8-byte marker is filled in; the load argument at byte 16 stays 0.
  std::uint8_t header[kWholeHeaderBytes] = {'V', 'R', 'S', 'S', 'S', 'V', 'S', 'T'};
  if (!writeBytes(*stream, header, sizeof header)) return refuse("no room for the whole-state header");
  const int answer = action(stream, 0);
  // The total runs from the header's start to the buffer's length, header included.
  const std::uint32_t total = stream->length - start;
  stream->cursor = start + kWholeLengthOffset;
  // This overwrites bytes already written, so length stays put and the cursor is left just after
  // the patched field, not at the end.
  writeU32(*stream, total);
  return answer;
}

int VRSS_LoadSM(StateBuffer* stream, VRSS_WholeStateAction action) {
  if (stream->cursor > stream->length || stream->length - stream->cursor < kWholeHeaderBytes) {
    return refuse("a whole-state header needs 32 bytes");
  }
  const std::uint8_t* header = stream->data + stream->cursor;
  // Either of two markers is accepted, one of 8 bytes and one of 16.
  const bool known = std::memcmp(header, "VRSSSVST", 8) == 0 || std::memcmp(header, "VERUROSAVESTATES", 16) == 0;
  if (!known) return refuse("the stream does not begin with a whole-state header");
  const std::uint32_t loadArgument = readU32(header + kWholeLoadArgOffset);
  stream->cursor += kWholeHeaderBytes;
  // A stored load argument of 0, as VRSS_SaveSM writes, reaches the action as 1, so the action
  // always sees a nonzero load value.
  return action(stream, loadArgument ? static_cast<int>(loadArgument) : 1);
}

void VRSS_FreeBuffer(StateBuffer* stream) {
  // Resetting the whole struct leaves it empty and reusable, and free on a null block does
  // nothing.
  std::free(stream->data);
  *stream = StateBuffer{};
}
