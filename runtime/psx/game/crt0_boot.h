#pragma once
#include <cstdint>

class Core;

// The boot executable's start-up routine, applied natively. Stand-in: the
// interface alone; nothing is applied yet.
namespace psx::game {

struct Crt0Image {
  std::uint32_t entry = 0;  // guest address of the start-up routine
};

class Crt0Boot {
 public:
  explicit Crt0Boot(Crt0Image image) : image_(image) {}
  void run(Core&) const {}

 private:
  Crt0Image image_;
};

}  // namespace psx::game
