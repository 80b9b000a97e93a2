#pragma once
#include <cstdint>
#include <initializer_list>
#include <string_view>

class Core;

namespace zolte {
class FieldOwner;
}

namespace zolte1 {

class SkipMap;

// The first title's boot between its start-up code and the first gameplay
// frame, replacing the guest's boot body and its waits: two full-screen
// logo pictures, each faded in over 8 fields, held until 210 fields have
// passed (or Start or Cross), and faded out, with the first assets loaded
// between them. Driven one host step at a time; each step until the last
// delivers exactly one presented field. A game routine that does not
// return, or a field whose vertical-blank routine fails, fails the
// sequence: it runs no further guest code, and its driver ends the run.
class BootSequence {
 public:
  enum State : std::uint8_t {
    kFirstFadeIn = 0,
    kLoadAssets = 1,
    kFirstHold = 2,
    kFirstFadeOut = 3,
    kSecondFadeIn = 4,
    kLoadLoop = 5,
    kSecondHold = 6,
    kSecondFadeOut = 7,
    kFinalize = 8,
    kComplete = 9,
  };
  static constexpr std::uint32_t kFadeFields = 8;
  static constexpr std::uint32_t kHoldFields = 210;

  BootSequence(zolte::FieldOwner& owner, SkipMap& map) : owner_(owner), map_(map) {}

  // False when it failed.
  bool initialize(Core& core);
  // True once the boot is complete, in this step or before; false too once
  // it failed, in which case the step may not have presented.
  bool step(Core& core);
  bool complete() const { return state_ == kComplete; }
  bool failed() const { return failed_; }
  // A state restored from past the boot.
  void adoptCompleted();
  State state() const { return state_; }

 private:
  // Whether the game routine returned; after a failure, runs nothing.
  bool run(Core& core, std::uint32_t entry, std::initializer_list<std::uint32_t> arguments = {});
  void drawLogoField(Core& core, std::uint32_t image, std::uint32_t buffer, std::int32_t level);
  void loadAssets(Core& core);
  void finalize(Core& core);
  void deliverField(std::string_view site);
  void writeRectangle(Core& core, std::uint32_t offset, std::uint16_t x, std::uint16_t y, std::uint16_t w,
                      std::uint16_t h);
  // False when the hold is still on: its field was delivered.
  bool holdEnds(std::uint32_t start, std::string_view pressLine, std::string_view site);

  zolte::FieldOwner& owner_;
  SkipMap& map_;
  State state_ = kFirstFadeIn;
  std::uint32_t savedSp_ = 0;
  std::uint32_t firstHoldStart_ = 0;
  std::uint32_t secondHoldStart_ = 0;
  std::uint32_t secondImage_ = 0;
  std::uint32_t secondSource_ = 0;
  std::uint32_t secondBuffer_ = 0;
  bool pressLatched_ = false;
  std::uint32_t fadeCount_ = 0;
  bool initialized_ = false;
  bool failed_ = false;
};

}  // namespace zolte1
