#pragma once
#include <cstdint>

namespace psx::present {

enum class OwnerReason : std::uint8_t { kMoving = 0, kPort = 1, kReplayRefused = 2, kIntervalHeld = 3 };

// Why an interval was shown without in-between frames.
enum class HeldCause : std::uint8_t {
  kNone = 0,
  kCut = 1,
  kStaleShown = 2,
  kNoPrevious = 3,
  kChainBreak = 4,
  kNotReplayed = 5,
};

inline const char* ownerReasonName(OwnerReason reason) {
  switch (reason) {
    case OwnerReason::kMoving: return "Moving";
    case OwnerReason::kPort: return "Port";
    case OwnerReason::kReplayRefused: return "ReplayRefused";
    case OwnerReason::kIntervalHeld: return "IntervalHeld";
  }
  return "?";
}

inline const char* heldCauseName(HeldCause cause) {
  switch (cause) {
    case HeldCause::kNone: return "";
    case HeldCause::kCut: return "cut";
    case HeldCause::kStaleShown: return "stale-shown";
    case HeldCause::kNoPrevious: return "no-previous";
    case HeldCause::kChainBreak: return "chain-break";
    case HeldCause::kNotReplayed: return "not-replayed";
  }
  return "?";
}

// One reason why guest drawing kept, or may keep, an interval from being
// blended.
struct OwnerFinding {
  OwnerReason reason = OwnerReason::kMoving;
  HeldCause cause = HeldCause::kNone;
  std::uint32_t writer = 0;
  // The guest routine concerned, 0 when none.
  std::uint32_t entry = 0;
  // The ordering table of the group's primitives, 0xFFFF when none.
  std::uint16_t table = 0xFFFF;
  std::uint32_t bucketMin = 0;
  std::uint32_t bucketMax = 0;
  std::uint32_t primitives = 0;
  std::uint32_t samplePacket = 0;
  std::uint8_t gp0Command = 0;

  bool operator==(const OwnerFinding&) const = default;
};

}  // namespace psx::present
