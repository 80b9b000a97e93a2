#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

class Core;
class Game;

namespace psx::state {

class NativeStatePort;

// What a successful restore reports.
struct StateOutcome {
  std::vector<std::string> sections;
  std::uint64_t bytes = 0;
  std::uint64_t field = 0;
  // Guest ranges whose compiled code the restore threw away: RAM and the
  // scratchpad.
  std::uint32_t invalidationRanges = 0;
};

// Captures one Game's whole machine as a save-state image and restores one.
// A restore decodes and checks every section before it changes anything, so
// a refused file leaves the machine, the title's native state and the memory
// card file as they were. Main thread, between display fields.
class MachineState {
 public:
  explicit MachineState(Game& game) : game_(game) {}

  std::optional<std::vector<std::uint8_t>> capture(std::string& error);
  // The bytes are copied; the caller's span is not kept.
  std::optional<StateOutcome> restore(std::span<const std::uint8_t> bytes, std::string& error);
  // The same, taking the bytes over: a whole state is megabytes.
  std::optional<StateOutcome> restore(std::vector<std::uint8_t>&& bytes, std::string& error);
  NativeStatePort* titlePort() const;

 private:
  Game& game_;
};

// Written atomically: a failed save keeps the previous file. The temporaries
// of earlier saves a crash cut short, an hour old or more, are removed.
bool saveToFile(Core& core, const std::string& path, std::string& error);
std::optional<StateOutcome> loadFromFile(Core& core, const std::string& path, std::string& error);
// Loads the state CORVANE_LOAD_STATE names; true when it names none.
bool applyConfiguredState(Core& core, std::string& error);

}  // namespace psx::state
