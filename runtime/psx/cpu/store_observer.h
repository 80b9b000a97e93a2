#pragma once
#include <array>
#include <cstdint>

class Core;

// The selected-store observer: a developer switch that reports every
// execution of up to eight chosen store instructions, with what they wrote.
namespace psx::cpu {

inline constexpr std::size_t kMaxObservedStoreTargets = 8;

struct ObservedWrite {
  std::uint32_t address = 0;
  std::uint32_t value = 0;
  std::uint32_t baseRegister = 0;
  std::uint32_t sourceRegister = 0;
  std::int32_t displacement = 0;
  bool valid = false;
};

struct ObservedStore {
  std::uint32_t pc = 0;
  std::uint64_t executionsBefore = 0;
  std::uint64_t executionsAfter = 0;
  ObservedWrite last;
  ObservedWrite first;
  std::uint64_t addressChanges = 0;
  ObservedWrite previous;
};

struct StoreObserverReport {
  std::array<ObservedStore, kMaxObservedStoreTargets> entries{};
  std::uint64_t count = 0;
  bool armed = false;
  std::uint64_t translatedInstructions = 0;
  std::uint64_t interpretedInstructions = 0;
  std::uint64_t observations = 0;
  std::uint64_t unmatched = 0;
};

enum class StorePhase : std::uint8_t { kBefore = 0, kAfter = 1 };

// One observed execution of a store, with the machine's registers as the
// store sees them.
struct StoreObservation {
  std::uint32_t pc = 0;
  StorePhase phase = StorePhase::kBefore;
  std::uint32_t cycle = 0;
  std::uint32_t instruction = 0;
  std::uint32_t address = 0;
  std::uint32_t value = 0;
  std::uint32_t baseRegister = 0;
  std::uint32_t sourceRegister = 0;
  std::int32_t displacement = 0;
  bool decoded = false;
  const std::uint32_t* gpr = nullptr;  // 32 words
  const std::uint32_t* cop0 = nullptr;
  const std::uint32_t* cop2Data = nullptr;
  const std::uint32_t* cop2Control = nullptr;
};

using StoreObserverCallback = void (*)(const StoreObservation& observation, void* data);

enum class StoreObserverStatus : std::uint8_t { kDone = 0, kInvalid = 1, kBusy = 2, kUnavailable = 3, kFailed = 4 };

// Decodes the store from its instruction and registers into the observation
// and counts it in its entry; false when no entry watches that pc.
bool recordObservation(StoreObserverReport& report, StoreObservation& observation);

// Arms or disarms the machine's observer from CORVANE_STORE_OBSERVE.
void configureStoreObserver(Core& core);
void reportStoreObserver(const StoreObserverReport& report);

}  // namespace psx::cpu
