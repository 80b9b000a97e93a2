/*
 * Runs the first title's boot as a state machine that the host drives. initialize lowers the guest
 * stack by a private frame, runs the start-up routines and clears the first picture buffer. After
 * that, each step call moves through the fade-in, asset loading, holds, load loop and fade-outs.
 * All guest routines go through run, which pads their arguments to four words and latches a
 * failure that turns every later guest call into a no-op. The skip map's boot span begins in
 * initialize and ends in finalize or adoptCompleted, and the host clock is armed only at that end.
 * initialize must come before step, and calling it twice aborts.
 */
#include "titles/zolte1/core/boot_sequence.h"

#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "game/core/field_owner.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_budget.h"
#include "runtime/psx/cpu/guest_call.h"
#include "titles/zolte1/core/guest_words.h"
#include "titles/zolte1/core/native_contract.h"
#include "titles/zolte1/core/skip_map.h"

namespace zolte1 {
namespace {

// Index of the MIPS stack pointer in the core's general registers.
constexpr unsigned kSp = 29;
// Bytes taken below the caller's stack pointer for the boot's scratch rectangles at offsets 24 and
// 32; finalize gives them back.
constexpr std::uint32_t kBootFrame = 72;
// Four seconds of the CPU clock: the boot's routines load from the disc.
constexpr psx::cpu::ExecutionBudget kBootBudget{135'475'200, 135'475'200};
constexpr std::uint32_t kPictureBytes = 0x5A000;  // 768 x 240 halfwords
constexpr std::uint32_t kFirstPicture = 0x8006FCF4;
constexpr std::uint32_t kFirstBufferWord = 0x800785D8;
constexpr std::uint32_t kSecondBufferWord = 0x800785DC;
constexpr std::uint32_t kFirstBuffer = 0x8007DDE8;
constexpr std::uint32_t kPresentedFlags = zolte::FieldRequest::kCommit | zolte::FieldRequest::kPaced;

constexpr std::uint32_t kSetDisplayMask = 0x8005F6C8;
constexpr std::uint32_t kFadePicture = 0x80017F24;
constexpr std::uint32_t kLoadImage = 0x8005FA28;
constexpr std::uint32_t kDrawSync = 0x8005F764;
constexpr std::uint32_t kClearImage = 0x8005F8F8;
constexpr std::uint32_t kPutDisplay = 0x80060030;
constexpr std::uint32_t kDisplayEnvironment = 0x80076FC0;
constexpr std::uint32_t kFill = 0x80016914;
constexpr std::uint32_t kCopyWords = 0x80016958;
constexpr std::uint32_t kCdLoader = 0x80016500;
constexpr std::uint32_t kGuestLoadLoop = 0x80014564;

std::uint32_t word(Core& core, std::uint32_t address) { return core.mem_r32(address); }

}  // namespace

// Copies the arguments and resizes them to exactly four words: an empty list becomes four zeros,
// and a list of three gets one zero. Once failed_ is set, no guest routine is dispatched again, so
// the rest of a method runs only its memory writes.
bool BootSequence::run(Core& core, std::uint32_t entry, std::initializer_list<std::uint32_t> arguments) {
  if (failed_) return false;
  std::vector<std::uint32_t> words(arguments);
  words.resize(4, 0);
  failed_ = !psx::cpu::requireGuestReturn(psx::cpu::dispatchGuestWithArguments(core, entry, words, kBootBudget),
                                          "boot-native");
  return !failed_;
}

bool BootSequence::initialize(Core& core) {
  // A second initialize would lower the stack pointer again and begin a second skip-map span, so
  // it aborts instead.
  if (initialized_) {
    quorin::error("boot-native", "Zolte 1 boot sequence initialized twice");
    std::abort();
  }
  initialized_ = true;
  // The caller's stack pointer is kept so that finalize can restore it.
  savedSp_ = core.gpr[kSp];
  core.gpr[kSp] = savedSp_ - kBootFrame;
  map_.bootSequenceBegin();
  // These routines take no arguments and run in this order. A failure in any of them makes the
  // later runs no-ops; initialize then still returns false through the final fill.
  for (const std::uint32_t entry :
       {0x800122A8u, 0x80012460u, 0x800123C8u, 0x8005595Cu, 0x80012480u, 0x8001256Cu, 0x80062350u}) {
    run(core, entry);
  }
  run(core, 0x80062618, {256, 120});
  run(core, 0x80062638, {341});
  // Both buffer words point at the same first buffer, so the clear below and every first-logo
  // field use it.
  core.mem_w32(kFirstBufferWord, kFirstBuffer, kMappedStore);
  core.mem_w32(kSecondBufferWord, kFirstBuffer, kMappedStore);
  // The first hold counts from here, so the fade-in fields and the asset loading already count
  // toward its 210 fields.
  firstHoldStart_ = owner_.counter();
  run(core, kSetDisplayMask, {0});
  core.mem_w8(0x80076F4D, 1, kMappedStore);
  core.mem_w8(0x80076FD1, 1, kMappedStore);
  // Clears the first picture buffer; the fill gets the buffer, 0, and the picture's byte count.
  if (!run(core, kFill, {word(core, kFirstBufferWord), 0, kPictureBytes})) return false;
  quorin::info("boot-native", "native boot 0x800127C0/0x8001286C initialized at field {}", firstHoldStart_);
  return true;
}

// Used for a state restored from past the boot. It ends the skip map's span and arms the host
// clock as finalize does, but leaves the stack pointer and the guest words as restored.
void BootSequence::adoptCompleted() {
  map_.bootSequenceEnd();
  owner_.armHostClock();
  state_ = kComplete;
}

// A refused delivery aborts. A delivered field after which the owner has stopped only latches the
// failure, so the current step returns false.
void BootSequence::deliverField(std::string_view site) {
  if (failed_) return;
  if (!owner_.deliver({site, kPresentedFlags})) {
    quorin::error("boot-native", "field owner refused boot field at {}", site);
    std::abort();
  }
  // The owner logged its vertical-blank routine's failure.
  failed_ = owner_.stopped();
}

void BootSequence::writeRectangle(Core& core, std::uint32_t offset, std::uint16_t x, std::uint16_t y,
                                  std::uint16_t w, std::uint16_t h) {
  // Four halfwords x, y, w, h at sp + offset; the load and clear routines receive this address.
  const std::uint32_t at = core.gpr[kSp] + offset;
  core.mem_w16(at, x, kMappedStore);
  core.mem_w16(at + 2, y, kMappedStore);
  core.mem_w16(at + 4, w, kMappedStore);
  core.mem_w16(at + 6, h, kMappedStore);
}

// One logo field: fade image into buffer at level, load the full 768 x 240 rectangle, wait for the
// draw, deliver the field, then put the display environment. A fade-in passes levels -224 up to 0
// in steps of 32; a fade-out passes -32 down to -256.
void BootSequence::drawLogoField(Core& core, std::uint32_t image, std::uint32_t buffer, std::int32_t level) {
  run(core, kFadePicture, {image, buffer, static_cast<std::uint32_t>(level)});
  writeRectangle(core, 24, 0, 0, 768, 240);
  run(core, kLoadImage, {core.gpr[kSp] + 24, buffer});
  run(core, kDrawSync);
  deliverField("boot-logo");
  run(core, kPutDisplay, {kDisplayEnvironment});
}

void BootSequence::loadAssets(Core& core) {
  run(core, 0x8001250C);
  // The fifth argument of the loads below.
  core.mem_w32(core.gpr[kSp] + 16, 600, kMappedStore);
  const std::uint32_t archive = word(core, 0x80076B90);
  const std::uint32_t base = word(core, 0x8007A6E8);
  run(core, kCdLoader, {archive, word(core, 0x800113A0), 0x800, base});
  run(core, kCopyWords, {0x80076C00, word(core, 0x800113A0), 464});
  // The second image sits below 0x801C0000 by the word at 0x800755A4, and its source sits below
  // that image.
  secondImage_ = 0x801C0000 - word(core, 0x800755A4);
  run(core, kCdLoader, {archive, secondImage_, 0x40000, word(core, 0x80076C00) + base});
  run(core, kCdLoader, {archive, word(core, 0x800113A0), word(core, 0x8007A6E4), word(core, 0x8007A6E0)});
  secondSource_ = secondImage_ - word(core, 0x8007A6D4);
  run(core, kCdLoader, {archive, secondSource_, word(core, 0x8007A6D4), word(core, 0x8007A6D0)});
  // The second working buffer lies one picture's bytes below the source, so image, source and
  // buffer are stacked downward in that order.
  secondBuffer_ = secondSource_ - kPictureBytes;
}

// Sets the two bytes that initialize set to 1 back to 0, clears a 512 x 480 area, and loads the
// second image at x 512. It then runs the game's remaining setup before restoring the stack
// pointer and arming the host clock.
void BootSequence::finalize(Core& core) {
  run(core, kSetDisplayMask, {0});
  core.mem_w8(0x80076F4D, 0, kMappedStore);
  core.mem_w8(0x80076FD1, 0, kMappedStore);
  run(core, kPutDisplay, {kDisplayEnvironment});
  writeRectangle(core, 32, 0, 0, 512, 480);
  run(core, kClearImage, {core.gpr[kSp] + 32});
  run(core, kDrawSync);
  run(core, kSetDisplayMask, {1});
  writeRectangle(core, 24, 512, 0, 512, 256);
  run(core, kLoadImage, {core.gpr[kSp] + 24, secondImage_});
  run(core, kDrawSync);
  core.mem_w32(0x800785FC, 0x80200000 - word(core, 0x800755A4), kMappedStore);
  run(core, 0x8005B7D8);
  run(core, 0x8002D338);
  core.mem_w32(0x80075918, 15, kMappedStore);
  run(core, 0x8002D170);
  core.mem_w32(0x800756CC, 2, kMappedStore);
  core.mem_w32(0x80075760, 0, kMappedStore);
  core.mem_w32(0x800785CC, 0x8000, kMappedStore);
  // This line and the stack restore run even after a failed guest call, because run only skips
  // calls; step checks failed_ after finalize returns.
  map_.bootSequenceEnd();
  core.gpr[kSp] = savedSp_;
  owner_.armHostClock();
  quorin::info("boot-native", "native boot reached the gameplay frame boundary");
}

// A latched press ends the hold at once, whatever the count. Otherwise the hold stays on,
// delivering one field per step, until kHoldFields fields have passed since start.
bool BootSequence::holdEnds(std::uint32_t start, std::string_view pressLine, std::string_view site) {
  if (pressLatched_) {
    pressLatched_ = false;
    quorin::info("boot-native", "{}", pressLine);
    return true;
  }
  // Example: with start 100, counter 309 gives 209 <= 209, so one more field is delivered; counter
  // 310 ends the hold. The unsigned subtraction stays right across a counter wrap.
  if (owner_.counter() - start <= kHoldFields - 1) {
    deliverField(site);
    return false;
  }
  return true;
}

bool BootSequence::step(Core& core) {
  if (!initialized_) {
    quorin::error("boot-native", "boot step called before initialization");
    std::abort();
  }
  // The skip is consumed every step. A press made before the second fade-out is latched and ends
  // the next hold reached; later presses are dropped.
  const bool pressed = owner_.takePresentationSkip();
  if (state_ < kSecondFadeOut && pressed) pressLatched_ = true;
  // The loop lets states that present nothing fall through in the same step, so each false return
  // without failure follows exactly one delivered field.
  for (;;) {
    if (failed_) return false;
    switch (state_) {
      case kFirstFadeIn:
        drawLogoField(core, kFirstPicture, word(core, kFirstBufferWord),
                      static_cast<std::int32_t>(fadeCount_) * 32 - 224);
        // The display mask turns to 1 only after the first fade-in field, the one at level -224,
        // has been drawn.
        if (++fadeCount_ == 1) run(core, kSetDisplayMask, {1});
        if (fadeCount_ == kFadeFields) {
          fadeCount_ = 0;
          state_ = kLoadAssets;
        }
        return false;
      case kLoadAssets:
        loadAssets(core);
        state_ = kFirstHold;
        continue;
      case kFirstHold:
        if (!holdEnds(firstHoldStart_, "Start/Cross ends Zolte 1's first presentation hold",
                      "boot-first-hold")) {
          return false;
        }
        // The first buffer is cleared again before the fade-out redraws the first picture into it.
        run(core, kFill, {word(core, kFirstBufferWord), 0, kPictureBytes});
        state_ = kFirstFadeOut;
        continue;
      case kFirstFadeOut:
        drawLogoField(core, kFirstPicture, word(core, kFirstBufferWord),
                      -32 * static_cast<std::int32_t>(fadeCount_ + 1));
        if (++fadeCount_ == kFadeFields) {
          fadeCount_ = 0;
          // The second hold counts from here, so the second fade-in and the load loop count toward
          // its 210 fields.
          secondHoldStart_ = owner_.counter();
          run(core, kFill, {secondBuffer_, 0, kPictureBytes});
          state_ = kSecondFadeIn;
        }
        return false;
      case kSecondFadeIn:
        drawLogoField(core, secondSource_, secondBuffer_, static_cast<std::int32_t>(fadeCount_) * 32 - 224);
        if (++fadeCount_ == kFadeFields) {
          fadeCount_ = 0;
          // The stage word is set to 3 before the load loop's first pass. kLoadLoop then runs the
          // guest loop once per step and delivers a field each time, until the stage reads above
          // 9.
          core.mem_w32(kLoadStageWord, 3, kMappedStore);
          core.mem_w32(0x8007566C, 0, kMappedStore);
          state_ = kLoadLoop;
        }
        return false;
      case kLoadLoop:
        run(core, kGuestLoadLoop);
        if (core.mem_r32(kLoadStageWord) <= 9) {
          deliverField("boot-load-state");
          return false;
        }
        state_ = kSecondHold;
        continue;
      case kSecondHold:
        if (!holdEnds(secondHoldStart_, "Start/Cross ends Zolte 1's second presentation hold",
                      "boot-second-hold")) {
          return false;
        }
        state_ = kSecondFadeOut;
        continue;
      case kSecondFadeOut:
        drawLogoField(core, secondSource_, secondBuffer_, -32 * static_cast<std::int32_t>(fadeCount_ + 1));
        // fadeCount_ is left at 8 here; no state after this one reads it.
        if (++fadeCount_ == kFadeFields) state_ = kFinalize;
        return false;
      case kFinalize:
        finalize(core);
        // finalize does not stop at a failure, so the failure is checked only once it has
        // returned.
        if (failed_) return false;
        state_ = kComplete;
        return true;
      case kComplete:
        return true;
    }
  }
}

}  // namespace zolte1
