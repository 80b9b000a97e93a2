#pragma once
#include <cstdint>
#include <string>
#include <string_view>

class Core;
namespace psx::platform {
class BlobReader;
class BlobWriter;
}  // namespace psx::platform

namespace psx::state {

// Native state a title keeps outside guest memory, carried by save states
// as the "title" section under the port's name and version.
class NativeStatePort {
 public:
  virtual ~NativeStatePort() = default;
  virtual std::string_view sectionName() const = 0;
  virtual std::uint32_t version() const = 0;
  // Both say why in `error` when they answer false; a refused load leaves
  // the caller to discard the state.
  virtual bool save(psx::platform::BlobWriter& writer, std::string& error) = 0;
  virtual bool load(psx::platform::BlobReader& reader, std::string& error) = 0;
  // After a load, once the whole machine is restored.
  virtual void restored(Core& core) = 0;
};

}  // namespace psx::state
