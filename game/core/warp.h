#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

class Core;

namespace zolte {

// Takes the game to a level by driving its own state, never by loading
// anything natively. Armed by a debug command and advanced once per frame by
// the title's frame driver before the guest update: it starts the level from
// the title screen or requests level changes from gameplay until the level is
// being played, then applies its chain of placements. Emulation thread only.
class Warp {
 public:
  // What to do once the level is reached. An empty placement (no action, no
  // guest entry) needs no ready check; any other must have one.
  struct Placement {
    std::function<bool(Core&)> ready;
    // Applies the placement and describes it.
    std::function<std::string(Core&)> action;
    // A guest routine called with one argument before the next guest update.
    std::uint32_t entryAddress = 0;
    std::uint32_t entryArgument = 0;
    bool entry = false;
    // The next placement of a chain.
    std::function<Placement()> followUp;

    bool empty() const { return !action && !entry; }
  };

  // A guest call handed to the frame driver: it clears the flag and runs the
  // routine with the argument in a0 before the update.
  struct PendingEntry {
    std::uint32_t address = 0;
    std::uint32_t argument = 0;
    bool pending = false;
  };

  Warp();
  virtual ~Warp();
  Warp(const Warp&) = delete;
  Warp& operator=(const Warp&) = delete;

  // The game sits idle on its title screen, where a level can be started.
  virtual bool titleScreenIdle(Core& core) const = 0;
  virtual void startLevel(Core& core, std::uint32_t level) const = 0;
  // Gameplay can accept a level change now.
  virtual bool levelChangeReady(Core& core) const = 0;
  virtual void changeLevel(Core& core, std::uint32_t level) const = 0;
  virtual bool playing(Core& core, std::uint32_t level) const;

  // Calls the game's routine at `entry` with at most four arguments within
  // the current host turn; `label` names the call in the logs. False when
  // the routine did not return (a fault of the game's, logged once): the
  // change goes no further.
  static bool callGame(Core& core, std::uint32_t entry, std::initializer_list<std::uint32_t> arguments,
                       std::string_view label);

  // Forgets any earlier warp. Re-enters the level unless the placement can
  // apply right now.
  std::string arm(Core& core, std::uint32_t level, Placement placement);
  void applyArmed(Core& core, std::uint64_t frame);

  bool entering() const { return entering_; }
  std::uint32_t changes() const { return changes_; }
  const Placement& placement() const { return placement_; }

  PendingEntry pendingEntry;

 private:
  void enterArmed(Core& core, std::uint64_t frame);

  std::uint32_t entryLevel_ = 0;
  bool entering_ = false;
  std::uint32_t level_ = 0;
  // A start or change was requested and not yet confirmed.
  bool changeIssued_ = false;
  // The game was seen not ready since that request.
  bool busySeen_ = false;
  std::uint32_t changes_ = 0;
  Placement placement_;
};

}  // namespace zolte
