/*
 * Reads the field records of a state stream's first section and rewrites one field in place. The
 * section starts with a 32-byte name and a 32-bit payload length; records follow back to back,
 * each a one-byte name length, the name, a 32-bit size and the bytes.
 */
#include "tests/support/state_stream.h"

#include <cstring>

namespace test_support {
namespace {

// A section's 32-byte name and 32-bit payload length.
constexpr std::uint32_t kSectionHeaderBytes = 36;

}  // namespace

std::vector<SavedField> savedFields(const StateBuffer& stream) {
  std::vector<SavedField> fields;
  std::uint32_t payload = 0;
  std::memcpy(&payload, stream.data + 32, 4);
  const std::uint32_t end = kSectionHeaderBytes + payload;
  for (std::uint32_t at = kSectionHeaderBytes; at < end;) {
    const std::uint32_t nameLength = stream.data[at];
    std::uint32_t size = 0;
    std::memcpy(&size, stream.data + at + 1 + nameLength, 4);
    fields.push_back({std::string(reinterpret_cast<const char*>(stream.data + at + 1), nameLength),
                      at + 5 + nameLength, size});
    // Each record takes 5 + name length + size bytes: a field "pc" of 4 bytes spans 11, its data
    // starting 7 bytes in.
    at += 5 + nameLength + size;
  }
  return fields;
}

bool patchField(StateBuffer& stream, std::string_view name, const void* bytes, std::uint32_t size) {
  for (const SavedField& field : savedFields(stream)) {
    if (field.name != name) continue;
    // Only the first field with this name is considered; a size mismatch refuses rather than
    // searching on.
    if (field.size != size) return false;
    std::memcpy(stream.data + field.at, bytes, size);
    return true;
  }
  return false;
}

}  // namespace test_support
