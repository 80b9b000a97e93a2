#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "devices/state/state_section.h"

// Saved state sections as tests read and craft them.
namespace test_support {

// A stream the test owns, freed with it.
struct OwnedStream : StateBuffer {
  OwnedStream() = default;
  OwnedStream(const OwnedStream&) = delete;
  OwnedStream& operator=(const OwnedStream&) = delete;
  ~OwnedStream() { VRSS_FreeBuffer(this); }
};

// One field record of a stream's first section: its name, where its bytes
// start and how many there are.
struct SavedField {
  std::string name;
  std::uint32_t at;
  std::uint32_t size;
};
std::vector<SavedField> savedFields(const StateBuffer& stream);

// Rewrites a saved field's bytes in place; false when the section holds no
// such field or holds it with another size.
bool patchField(StateBuffer& stream, std::string_view name, const void* bytes, std::uint32_t size);
template <typename T>
bool patchField(StateBuffer& stream, std::string_view name, T value) {
  return patchField(stream, name, &value, sizeof value);
}

}  // namespace test_support
