#pragma once
#include <cstdint>

class Core;

namespace zolte {

// Takes the game to a level a debug command armed; the frame driver advances
// it once per frame before the guest update. Stand-in: the title operations
// and the hand-over of a guest entry; nothing arms it yet.
class Warp {
 public:
  // A guest routine to run with the argument in a0 before the next update.
  struct PendingEntry {
    std::uint32_t address = 0;
    std::uint32_t argument = 0;
    bool pending = false;
  };

  virtual ~Warp() = default;
  virtual bool titleScreenIdle(Core& core) const = 0;
  virtual void startLevel(Core& core, std::uint32_t level) const = 0;
  virtual bool levelChangeReady(Core& core) const = 0;
  virtual void changeLevel(Core& core, std::uint32_t level) const = 0;
  virtual bool playing(Core&, std::uint32_t) const { return true; }

  void applyArmed(Core&, std::uint64_t) {}

  PendingEntry pendingEntry;
};

}  // namespace zolte
