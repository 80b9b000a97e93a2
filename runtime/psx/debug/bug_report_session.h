#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Core;

namespace bug_report {
class Draft;
}
namespace psx::present {
struct PresentNote;
}

namespace psx::debug {

// Turns one press of the bug-report hotkey into a report draft: what the
// player saw, what the console GPU drew for the same frame, the last second
// of presents, the ownership journal, the pad recording with the card it
// started from, a save state, facts and a recipe to reproduce the moment;
// then holds the game while the player describes the problem in the form.
// One per Game, driven by the field loop and the presenters; main thread
// only. Everything stays under the report root on the local disk.
class BugReportSession {
 public:
  // Field boundaries a report waits for a sealed frame to be shown whole.
  static constexpr std::int32_t kReferenceWaitFields = 4;
  static constexpr const char* kScreenshotFile = "screen.png";

  BugReportSession();
  ~BugReportSession();
  BugReportSession(const BugReportSession&) = delete;
  BugReportSession& operator=(const BugReportSession&) = delete;

  // Asks for a report; ignored while one is under way.
  void request();
  bool requested() const { return phase_ == Phase::kRequested; }
  // Once per display field, at its start: opens the draft asked for, or
  // makes the report once the screen is shot (at the latest after
  // kReferenceWaitFields boundaries). Making it holds the game until the
  // player saves or cancels.
  void atFieldBoundary(Core& core);
  // The frame presenter sealed the record of a presented field.
  void frameSealed(Core& core, std::uint64_t sequence);
  // The display presenter showed a picture.
  void presented(Core& core, const psx::present::PresentNote& note);

 private:
  enum class Phase : std::uint8_t { kIdle = 0, kRequested = 1, kOpen = 2 };
  struct DevicePicture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> rgb;
  };

  void shootScreen(Core& core);
  void report(Core& core, bug_report::Draft& draft);
  // Each capture that was due but is not in the draft adds a line to
  // `missing` (and a fact to the draft), for the player to see.
  void attachCaptures(Core& core, bug_report::Draft& draft, std::vector<std::string>& missing);
  bool holdForm(Core& core, bug_report::Draft& draft, const std::vector<std::string>& missing);

  Phase phase_ = Phase::kIdle;
  std::int32_t fieldsWaited_ = 0;
  bool pruned_ = false;
  std::unique_ptr<bug_report::Draft> draft_;
  std::optional<DevicePicture> devicePicture_;
  std::uint64_t heldSequence_ = 0;
  bool shot_ = false;
  bool shotMatched_ = false;
};

}  // namespace psx::debug
