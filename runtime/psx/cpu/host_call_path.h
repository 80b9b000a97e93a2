#pragma once
#include <cstdint>

#include "runtime/psx/core/core.h"

namespace psx::cpu {

// Pushes a guest address on the Core's host call path for its lifetime; the
// depth counts on past the 256 addresses kept.
class HostCallPath {
 public:
  HostCallPath(Core& core, std::uint32_t address) : core_(core) {
    if (core.writerDepth >= 0 && static_cast<std::size_t>(core.writerDepth) < core.writerStack.size()) {
      core.writerStack[static_cast<std::size_t>(core.writerDepth)] = address;
    }
    ++core.writerDepth;
  }
  ~HostCallPath() { --core_.writerDepth; }
  HostCallPath(const HostCallPath&) = delete;
  HostCallPath& operator=(const HostCallPath&) = delete;

 private:
  Core& core_;
};

}  // namespace psx::cpu
