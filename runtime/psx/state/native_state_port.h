#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/psx/platform/blob.h"

class Core;

namespace psx::state {

// A title's native state, saved and loaded as the "title" section. A port
// whose version changes refuses files of the old one.
class NativeStatePort {
 public:
  virtual ~NativeStatePort() = default;
  virtual std::string_view sectionName() const = 0;
  virtual std::uint32_t version() const = 0;
  virtual bool save(psx::platform::BlobWriter& writer, std::string& error) = 0;
  virtual bool load(psx::platform::BlobReader& reader, std::string& error) = 0;
  // Once the whole machine is back.
  virtual void restored(Core& core) = 0;
};

}  // namespace psx::state
