#pragma once
#include <cstdint>
#include <string>

#include "quorin/log.h"

namespace psx::cpu {

class ImageCatalog;

// Records which guest entries the executor dispatched, by code image.
// Stand-in: it is attached as configured but records and writes nothing.
class FunctionReach {
 public:
  FunctionReach(const ImageCatalog&, std::string reportPath) {
    quorin::warn("reach", "function reach is not built yet; no report goes to {}", reportPath);
  }
  void observe(std::uint32_t) {}
};

}  // namespace psx::cpu
