#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/platform/fs.h"
#include "runtime/psx/present/present_note.h"

namespace psx::present {

// What showing a built picture tells the watchdog: kComplete ends its boot
// grace, any other value only shows progress.
enum class PresentCompletion : std::uint8_t { kComplete = 0, kProgress = 1 };

// Builds and shows the displayed picture. Stand-in: nothing is drawn or
// scheduled; every build, show and capture is logged on "present", and a
// shot is an empty file, as no picture is ever built.
class DisplayPresenter {
 public:
  void finishShow() { quorin::debug(channel(), "finishShow"); }
  void showIfDue() {}
  std::uint32_t builtCount() const { return builtCount_; }
  std::uint32_t builtInBetweenCount() const { return builtInBetweenCount_; }

  PresentCompletion build(PresentCompletion completion) {
    ++builtCount_;
    quorin::debug(channel(), "build {}", static_cast<int>(completion));
    return completion;
  }
  void buildInBetween() {
    ++builtInBetweenCount_;
    quorin::debug(channel(), "buildInBetween");
  }
  // Shows the last picture again while the game is held.
  void repaint() { quorin::debug(channel(), "repaint"); }
  // Shows the built picture at a steady-clock deadline in milliseconds, or at
  // once without one.
  void showAt(std::optional<double> deadline, const PresentNote& note) {
    if (!channel().enabled()) return;
    quorin::debug(channel(), "showAt due={} fence={} shown={} from={} t={:.3f} n={} fields={}/{} composed={} cut={} logic={}",
                  deadline ? fmt::format("{:.3f}", *deadline) : "none", note.fence, sequenceText(note.shown),
                  sequenceText(note.from), note.fraction, note.interval, note.cadence.fields, note.cadence.divisor,
                  note.inBetween ? 1 : 0, note.cut ? 1 : 0, note.frame);
  }
  // The displayed VRAM rectangle.
  psx::gpu::VramRect presentedRect(Core& core) {
    const psx::gpu::DisplayArea area = core.gpu().displayArea();
    return {area.x, area.y, area.width, area.height};
  }
  bool shot(const std::string& path, std::string& error) { return Fs::writeFile(path, nullptr, 0, error); }
  void captureFrame() { quorin::debug(channel(), "captureFrame"); }

 private:
  static const quorin::Channel& channel() {
    static const quorin::Channel present{"present"};
    return present;
  }
  static std::string sequenceText(std::optional<std::uint64_t> sequence) {
    return sequence ? fmt::format("{}", *sequence) : "-1";
  }

  std::uint32_t builtCount_ = 0;
  std::uint32_t builtInBetweenCount_ = 0;
};

}  // namespace psx::present
