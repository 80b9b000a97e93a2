/*
 * Replaces the guest's per-update code for the level HUD's five collectable counters with native
 * code that reads and writes the same guest words. Each counter is a small state machine kept in
 * guest memory: it is idle, slides in, counts, and slides out, and the total counter also has a
 * timed full state. update_hud_collectables steps the counters in a fixed order through one
 * HudRun, with the clock, pulse and spin bytes updated between them. HudRun holds the frame, the
 * s-registers saved on entry and the last a3, so each slide call sees the registers it expects.
 * After a failed guest call, no further calls are made. The update ends by turning 20 parts into
 * one whole.
 */
#include "titles/zolte1/core/hud/native_hud_collectables.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <initializer_list>

#include "runtime/psx/core/core.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/native_contract.h"

namespace zolte1::native {

namespace {

using namespace guest;

constexpr std::string_view kLabel = "update_hud_collectables";
// The run reserves this stack frame. The flagged counter builds its three-word spawn position at
// offset 16 inside it.
constexpr std::uint32_t kFrameBytes = 56;

// The run reads the frame step once. The clock byte falls by this step, and the full total
// counter's timer rises by it, so a larger step reaches the 240 limit in fewer updates.
constexpr std::uint32_t kFrameStep = 0x800756CC;
constexpr std::uint32_t kLevelIndex = 0x80075964;
constexpr std::uint32_t kSine = 0x8006CBF8;
constexpr std::uint32_t kCosine = 0x8006CC78;
// Tables of signed 16-bit slide offsets. The entering table is read at ticks 0 to 12 and the
// leaving table at ticks 13 down to 1.
constexpr std::uint32_t kEnteringOffsets = 0x8006E77C;
constexpr std::uint32_t kLeavingOffsets = 0x8006E796;
constexpr std::uint32_t kSlideIn = 0x80054400;
constexpr std::uint32_t kSlideInMirrored = 0x8005445C;
constexpr std::uint32_t kDrawDigits = 0x800542E4;
constexpr std::uint32_t kDrawRoll = 0x800544A8;
constexpr std::uint32_t kSpawnWord = 0x800758E4;
constexpr std::uint32_t kPartCount = 0x800758E8;
constexpr std::uint32_t kWholeCount = 0x8007582C;
// Each slide takes 13 calls. Entering slides at ticks 0 to 12 and switches to counting at 13.
// Leaving starts at 13 and goes idle at 0.
constexpr std::uint8_t kSlideTicks = 13;
// The marker strip holds the parts not yet turned into a whole count, which
// the conversion keeps below 20; a count past two conversions is bad data.
constexpr std::int32_t kMostMarkers = 40;

// Only the total counter uses kFull.
enum State : std::uint8_t { kIdle = 0, kEntering = 1, kCounting = 2, kLeaving = 3, kFull = 4 };

// Guest addresses of one counter's state byte, tick byte and timer word, plus the slide routine
// with its fixed a0 and a1, and the ra passed to it.
struct Counter {
  std::uint32_t state;
  std::uint32_t tick;
  std::uint32_t timer;
  std::uint32_t slideRoutine;
  std::uint32_t a0;
  std::uint32_t a1;
  // When set, the table offset goes to the slide routine negated.
  bool negated;
  std::uint32_t slideReturn;
};

// The state bytes and tick bytes are consecutive per counter. The five timer words are 4 apart
// from 0x80077FB4 to 0x80077FC4, the range the pause menu zeroes.
constexpr Counter kTotalCounter{0x80077FA8, 0x80077FAD, 0x80077FB4, kSlideIn, 0, 5, false, 0x80054D24};
constexpr Counter kSlideCounter{0x80077FA9, 0x80077FAE, 0x80077FB8, kSlideIn, 5, 3, false, 0x80054EA0};
constexpr Counter kPairCounter{0x80077FAA, 0x80077FAF, 0x80077FBC, kSlideIn, 8, 3, false, 0x80055184};
constexpr Counter kFlaggedCounter{0x80077FAB, 0x80077FB0, 0x80077FC0, kSlideInMirrored, 0, 12, true, 0x800554B0};
constexpr Counter kBurstCounter{0x80077FAC, 0x80077FB1, 0x80077FC4, kSlideIn, 11, 1, true, 0x8005570C};

// Reads a guest word as signed, so gaps and timers below zero compare correctly.
std::int32_t word(Core& core, std::uint32_t address) { return static_cast<std::int32_t>(core.mem_r32(address)); }

// One run of the routine: its frame, the s-registers it entered with and the
// a3 its last guest call left, which every slide call passes on.
class HudRun {
 public:
  // lastA3_ starts as the frame step, so a slide made before any guest call passes the step as a3.
  explicit HudRun(Core& core)
      : core_(core),
        frame_(core, kFrameBytes),
        s0_(core.gpr[kS0]),
        s1_(core.gpr[kS1]),
        s2_(core.gpr[kS2]),
        fields_(core.mem_r32(kFrameStep)),
        lastA3_(fields_) {}

  Core& core() { return core_; }
  std::uint32_t fields() const { return fields_; }
  std::uint32_t frameAt(std::uint32_t offset) const { return frame_.at(offset); }

  std::uint8_t state(const Counter& c) { return core_.mem_r8(c.state); }
  void setState(const Counter& c, std::uint8_t value) { store8(core_, c.state, value); }
  std::uint8_t tick(const Counter& c) { return core_.mem_r8(c.tick); }
  void setTick(const Counter& c, std::uint32_t value) { store8(core_, c.tick, value); }
  std::int32_t timer(const Counter& c) { return word(core_, c.timer); }
  void setTimer(const Counter& c, std::int32_t value) { store32(core_, c.timer, static_cast<std::uint32_t>(value)); }

  // After a call that did not return, the run makes no more and stops at
  // the end of the counter it is in; the guest's stop ends the update.
  void call(std::uint32_t entry, std::uint32_t ra, std::initializer_list<std::uint32_t> arguments) {
    if (failed_) return;
    core_.gpr[kRa] = ra;
    // After a failure, failed_ stays set and each later call returns at once.
    failed_ = !callGuest(core_, entry, arguments, kLabel);
    lastA3_ = core_.gpr[kA3];
  }
  bool failed() const { return failed_; }

  // s0 to s2 are reset to their entry values before each slide, because the digit draw and the
  // burst spawns leave them changed.
  void slide(const Counter& c, std::uint32_t table, std::uint8_t tick) {
    const std::int32_t offset = loadSigned16(core_, table + 2u * tick);
    core_.gpr[kS0] = s0_;
    core_.gpr[kS1] = s1_;
    core_.gpr[kS2] = s2_;
    call(c.slideRoutine, c.slideReturn,
         {c.a0, c.a1, static_cast<std::uint32_t>(c.negated ? -offset : offset), lastA3_});
  }

  // Slides one step in; once in, the count starts, straight into the hold
  // when there is nothing to count.
  void enter(const Counter& c, bool settled) {
    // Worked example: at tick 12 the counter slides with table entry 12 and stores 13. On the next
    // update it switches to counting with tick and timer 0.
    const std::uint8_t t = tick(c);
    if (t == kSlideTicks) {
      setState(c, kCounting);
      setTick(c, 0);
      setTimer(c, 0);
      // The timer starts at -40, so hold runs 60 updates before leaving instead of 20.
      if (settled) setTimer(c, -40);
      return;
    }
    slide(c, kEnteringOffsets, t);
    setTick(c, t + 1);
  }

  void leave(const Counter& c) {
    const std::uint8_t t = tick(c);
    if (t == 0) {
      setState(c, kIdle);
      return;
    }
    slide(c, kLeavingOffsets, t);
    setTick(c, t - 1);
  }

  // The timer goes up by one each update. When the value read is 19, the counter turns to leaving
  // at tick 13, so a counter that starts at 0 holds for 20 updates.
  void hold(const Counter& c) {
    const std::int32_t t = timer(c);
    setTimer(c, t + 1);
    if (t == 19) {
      setState(c, kLeaving);
      setTick(c, kSlideTicks);
    }
  }

  // The spawn routine is read from a guest word on each call. A zero pointer is logged once and
  // skipped without marking the run failed.
  void spawn(std::uint32_t ra, std::initializer_list<std::uint32_t> arguments) {
    static std::atomic<bool> logged{false};
    const std::uint32_t routine = core_.mem_r32(kSpawnWord);
    if (routine == 0) {
      guestDataFault(logged, "update_hud_collectables: the level has no spawn routine; HUD burst skipped");
      return;
    }
    call(routine, ra, arguments);
  }

 private:
  Core& core_;
  GuestFrame frame_;
  std::uint32_t s0_;
  std::uint32_t s1_;
  std::uint32_t s2_;
  std::uint32_t fields_;
  std::uint32_t lastA3_;
  bool failed_ = false;
};

std::int32_t tableEntry(Core& core, std::uint32_t table, std::uint8_t index) {
  return loadSigned16(core, table + 2u * index);
}

// The clock byte at 0x80077FE4 falls by the frame step modulo 256; for example, 3 minus 5 gives
// 254. The word at 0x80077FE8 counts 0 to 8 and wraps. The clock and the cosine of the clock,
// shifted right by 9, go to two bytes.
void clocks(HudRun& run) {
  Core& core = run.core();
  const std::uint32_t w = (core.mem_r32(0x80077FE4) - run.fields()) & 0xFF;
  store32(core, 0x80077FE4, w);
  const std::int32_t next = static_cast<std::int32_t>(core.mem_r32(0x80077FE8) + 1);
  leaveProduct(core, std::int64_t{next} * 0x38E38E39);
  // A stored 8 becomes 9, then 0.
  store32(core, 0x80077FE8, static_cast<std::uint32_t>(next % 9));
  store8(core, 0x80078192, w);
  store8(core, 0x80078191, static_cast<std::uint32_t>(tableEntry(core, kCosine, static_cast<std::uint8_t>(w)) >> 9));
}

// The shown total at 0x80077FC8 chases a per-level target word. On the way it rolls its digits,
// and it moves faster when it is far behind.
void totalCounter(HudRun& run) {
  Core& core = run.core();
  const Counter& c = kTotalCounter;
  constexpr std::uint32_t kShown = 0x80077FC8;
  const std::uint32_t level = core.mem_r32(kLevelIndex);
  // Example: level index 3 reads the target at 0x8007742C.
  const std::uint32_t targetWord = 0x80077420 + 4 * level;
  const auto shown = [&] { return word(core, kShown); };
  const auto target = [&] { return word(core, targetWord); };
  switch (run.state(c)) {
    case kIdle:
      if (shown() != target()) {
        run.setState(c, kEntering);
        run.setTick(c, 0);
      }
      break;
    case kEntering:
      run.enter(c, shown() == target());
      break;
    case kCounting: {
      // The shown total holds only once it equals the target and the digit roll is back at tick 0.
      if (shown() == target() && run.tick(c) == 0) {
        run.hold(c);
        break;
      }
      run.setTimer(c, 0);
      const std::uint8_t t = run.tick(c);
      // The tick steps down 16, or 32 when it is a multiple of 32 and the gap is at least 3, and
      // wraps as a byte. From 0 it goes 240, 224, 208, 192 in steps of 16, and 224, 192 in steps
      // of 32.
      const bool wide = (t & 0x1F) == 0 && target() - shown() >= 3;
      const std::uint8_t tick = static_cast<std::uint8_t>(t - (wide ? 32 : 16));
      run.setTick(c, tick);
      // The digit routine takes the shown word's address in s0. The next slide restores s0.
      core.gpr[kS0] = kShown;
      run.call(kDrawDigits, 0x80054BE8, {0, 4, static_cast<std::uint32_t>(shown() + 1), 0});
      run.call(kDrawRoll, 0x80054BF8, {0, 4, tick});
      const std::int32_t gap = target() - shown();
      // A gap above 200 adds 8 each update, and a gap above 20 adds 1 each update. Otherwise the
      // total gains 1 only when the roll reaches tick 192, once per full turn of the tick.
      if (gap > 200) {
        store32(core, kShown, static_cast<std::uint32_t>(shown() + 8));
      } else if (gap > 20 || tick == 192) {
        store32(core, kShown, static_cast<std::uint32_t>(shown() + 1));
      }
      // The counter becomes full when the shown total equals this level's halfword in the table at
      // 0x8006F438 and the roll has settled at tick 0.
      if (loadSigned16(core, 0x8006F438 + 2 * level) == shown() && run.tick(c) == 0) run.setState(c, kFull);
      break;
    }
    case kLeaving:
      // If the target changes during the slide out, the counter goes back to entering with its
      // tick kept, so it slides in from where it is.
      if (shown() == target()) {
        run.leave(c);
      } else {
        run.setState(c, kEntering);
      }
      break;
    case kFull: {
      // The timer was last zeroed while counting. Adding the frame step each update leads to
      // leaving at 240 or more.
      const std::int32_t timer = run.timer(c) + static_cast<std::int32_t>(run.fields());
      run.setTimer(c, timer);
      if (timer >= 240) {
        run.setState(c, kLeaving);
        run.setTick(c, kSlideTicks);
      }
      break;
    }
    default:
      break;
  }
}

// Nothing here moves this counter out of idle. Once its state is entering, it slides in, holds 60
// updates, because enter is passed true, and slides out.
void slideCounter(HudRun& run) {
  const Counter& c = kSlideCounter;
  switch (run.state(c)) {
    case kLeaving:
      run.leave(c);
      break;
    case kCounting:
      run.hold(c);
      break;
    case kEntering:
      run.enter(c, true);
      break;
    default:
      break;
  }
}

// The whole count shown at 0x80077FD0 counts up to kWholeCount. The marker count at 0x80077FE0 is
// copied from kPartCount in one step instead of being counted.
void pairCounter(HudRun& run) {
  Core& core = run.core();
  const Counter& c = kPairCounter;
  constexpr std::uint32_t kShown = 0x80077FD0;
  constexpr std::uint32_t kMarkers = 0x80077FE0;
  const auto firstMatches = [&] { return core.mem_r32(kShown) == core.mem_r32(kWholeCount); };
  const auto secondMatches = [&] { return core.mem_r32(kMarkers) == core.mem_r32(kPartCount); };
  switch (run.state(c)) {
    case kIdle:
      if (!firstMatches() || !secondMatches()) {
        run.setState(c, kEntering);
        run.setTick(c, 0);
      }
      break;
    case kEntering:
      run.enter(c, firstMatches() && secondMatches());
      break;
    case kCounting: {
      // Once the whole count matches and the roll is at rest, an unmatched part count is copied
      // straight over with the timer reset. The counter then holds.
      if (firstMatches() && run.tick(c) == 0) {
        if (secondMatches()) {
          run.hold(c);
        } else {
          run.setTimer(c, 0);
          store32(core, kMarkers, core.mem_r32(kPartCount));
        }
        break;
      }
      run.setTimer(c, 0);
      // A step of 16 each update turns the tick once in 16 updates. The fourth step reaches 192
      // and adds one to the shown whole count.
      const auto tick = static_cast<std::uint8_t>(run.tick(c) - 16);
      run.setTick(c, tick);
      run.call(kDrawDigits, 0x8005508C, {8, 2, core.mem_r32(kShown) + 1, 0});
      run.call(kDrawRoll, 0x800550A0, {8, 2, tick});
      if (tick == 192) store32(core, kShown, core.mem_r32(kShown) + 1);
      break;
    }
    case kLeaving:
      if (firstMatches() && secondMatches()) {
        run.leave(c);
      } else {
        run.setState(c, kEntering);
        // Leaving with a mismatch re-enters and copies the parts at once, so the markers are right
        // as the counter slides back in.
        store32(core, kMarkers, core.mem_r32(kPartCount));
      }
      break;
    default:
      break;
  }
}

// Writes one 8-by-8 rectangle per marker into 8-byte entries at 0x8007846C. Each is placed from
// the base x and y, plus a byte pair from the table at 0x8006E7B4, minus 29 and 28. A negative
// count draws none.
void markers(HudRun& run) {
  static std::atomic<bool> logged{false};
  Core& core = run.core();
  std::int32_t count = word(core, 0x80077FE0);
  if (count > kMostMarkers) {
    guestDataFault(logged, "update_hud_collectables: {} part markers; the strip is drawn with {}", count,
                   kMostMarkers);
    count = kMostMarkers;
  }
  const std::uint32_t x = core.mem_r32(0x80078368);
  const std::uint32_t y = core.mem_r32(0x8007836C);
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint32_t at = 0x8007846C + 8 * static_cast<std::uint32_t>(i);
    const std::uint32_t place = 0x8006E7B4 + 2 * static_cast<std::uint32_t>(i);
    store16(core, at, x + core.mem_r8(place) - 29);
    store16(core, at + 2, y + core.mem_r8(place + 1) - 28);
    store16(core, at + 4, 8);
    store16(core, at + 6, 8);
  }
}

// The shown count at 0x80077FD4 chases 0x80075810. While the flag word is nonzero, the counter
// stays in with its timer pinned at 1.
void flaggedCounter(HudRun& run) {
  Core& core = run.core();
  const Counter& c = kFlaggedCounter;
  constexpr std::uint32_t kShown = 0x80077FD4;
  constexpr std::uint32_t kTarget = 0x80075810;
  constexpr std::uint32_t kFlag = 0x80077FDC;
  const auto matches = [&] { return core.mem_r32(kShown) == core.mem_r32(kTarget); };
  const auto flagged = [&] { return core.mem_r32(kFlag) != 0; };
  switch (run.state(c)) {
    case kIdle:
      if (!matches() || flagged()) {
        run.setState(c, kEntering);
        run.setTick(c, 0);
      }
      break;
    case kEntering:
      run.enter(c, matches() && !flagged());
      break;
    case kCounting: {
      const std::int32_t timer = run.timer(c);
      if (matches()) {
        if (flagged()) {
          run.setTimer(c, 1);
        } else if (timer == 20) {
          run.setState(c, kLeaving);
          run.setTick(c, kSlideTicks);
          run.setTimer(c, 21);
        } else {
          run.setTimer(c, timer + 1);
        }
        break;
      }
      // One unit takes 9 updates: timer 1 spawns the effect, timers 2 to 8 wait, and timer 9 adds
      // one and goes back to 1. Timer 0, right after entering, first steps to 1.
      if (timer == 1) {
        const std::uint32_t position = run.frameAt(16);
        // Example: shown count 3 gives x = 3 * 324 - 2500 = -1528, stored as an unsigned word.
        store32(core, position, core.mem_r32(kShown) * 324 - 2500);
        store32(core, position + 4, 1008);
        store32(core, position + 8, 4096);
        run.spawn(0x800553F4, {16, 0x4D, position, 0});
        run.setTimer(c, timer + 1);
      } else if (timer <= 8) {
        run.setTimer(c, timer + 1);
      } else {
        store32(core, kShown, core.mem_r32(kShown) + 1);
        run.setTimer(c, 1);
      }
      break;
    }
    case kLeaving:
      if (matches() && !flagged()) {
        run.leave(c);
      } else {
        run.setState(c, kEntering);
      }
      break;
    default:
      break;
  }
}

// When the word at 0x80075830 is anything but 1, the shown word is set to it at once and matches.
// Only when the word is 1 can a stale shown value start a burst.
void burstCounter(HudRun& run) {
  Core& core = run.core();
  const Counter& c = kBurstCounter;
  constexpr std::uint32_t kShown = 0x80077FD8;
  const std::uint32_t m = core.mem_r32(0x80075830);
  if (m != 1) store32(core, kShown, m);
  const auto matches = [&] { return core.mem_r32(kShown) == m; };
  switch (run.state(c)) {
    case kIdle:
      if (!matches()) {
        run.setState(c, kEntering);
        run.setTick(c, 0);
      }
      break;
    case kEntering:
      run.enter(c, matches());
      break;
    case kCounting: {
      const std::int32_t timer = run.timer(c);
      if (matches()) {
        if (timer == 20) {
          run.setState(c, kLeaving);
          run.setTick(c, kSlideTicks);
        }
        run.setTimer(c, timer + 1);
        break;
      }
      // Timer 0 spawns six bursts, timers 1 to 11 wait, and timer 12 resets the spin byte to 64
      // and sets the shown word equal to the source.
      if (timer == 0) {
        for (std::uint32_t k = 0; k < 6; ++k) {
          // The burst index sits in the top byte; for example, k = 2 gives s0 = 0x02600000 and s1
          // = 3.
          core.gpr[kS0] = k << 24 | 0x600000;
          core.gpr[kS1] = k + 1;
          core.gpr[kS2] = 0x8080;
          run.spawn(0x80055610, {1, 12, 0x800783B4, k << 24 | 0x608080});
        }
        run.setTimer(c, 1);
      } else if (timer <= 11) {
        run.setTimer(c, timer + 1);
      } else {
        store8(core, 0x800783FD, 64);
        run.setTimer(c, 0);
        store32(core, kShown, m);
        run.setTimer(c, 1);
      }
      break;
    }
    case kLeaving:
      if (matches()) {
        run.leave(c);
      } else {
        run.setState(c, kEntering);
        run.setTick(c, 0);
      }
      break;
    default:
      break;
  }
}

// The steps run in a fixed order: clocks, total counter, pulse byte, slide counter, copy of the
// clock byte, pair counter, markers, flagged and burst counters, spin byte, and the part
// conversion. The update returns after any failed counter, before the later steps.
void update_hud_collectables(Core& core) {
  HudRun run(core);
  clocks(run);
  totalCounter(run);
  if (run.failed()) return;
  // The pulse byte goes up 8 and wraps; 250 becomes 2. Its cosine, shifted right by 8, goes to
  // 0x8007829A.
  const auto pulse = static_cast<std::uint8_t>(core.mem_r8(0x8007829D) + 8);
  store8(core, 0x8007829D, pulse);
  store8(core, 0x8007829A, static_cast<std::uint32_t>(tableEntry(core, kCosine, pulse) >> 8));
  slideCounter(run);
  store8(core, 0x800783A2, core.mem_r32(0x80077FE4));
  pairCounter(run);
  if (run.failed()) return;
  markers(run);
  flaggedCounter(run);
  if (run.failed()) return;
  burstCounter(run);
  if (run.failed()) return;
  // The spin byte goes up 4 a step. Its cosine and sine, shifted right by 7, go to two neighboring
  // bytes.
  const auto spin = static_cast<std::uint8_t>(core.mem_r8(0x800783FD) + 4);
  store8(core, 0x800783FD, spin);
  store8(core, 0x800783F8, static_cast<std::uint32_t>(tableEntry(core, kCosine, spin) >> 7));
  store8(core, 0x800783F9, static_cast<std::uint32_t>(tableEntry(core, kSine, spin) >> 7));
  const std::int32_t parts = word(core, kPartCount);
  // v0 and v1 are left as the guest's registers would be: v1 holds the part count read, and v0
  // holds the remainder or 1.
  core.gpr[kV1] = static_cast<std::uint32_t>(parts);
  // Only one conversion happens per update: 45 parts become 25 now and 5 on the next update. With
  // 98 wholes and 23 parts, the result is 99 and 3. At 99 the wholes stay at 99, but 20 parts are
  // still removed.
  if (parts >= 20) {
    store32(core, kWholeCount, static_cast<std::uint32_t>(std::min(word(core, kWholeCount) + 1, 99)));
    store32(core, kPartCount, static_cast<std::uint32_t>(parts - 20));
    core.gpr[kV0] = static_cast<std::uint32_t>(parts - 20);
  } else {
    core.gpr[kV0] = 1;
  }
}

}  // namespace

// The pause menu also calls this guest entry.
void registerHudCollectableOverrides(Core& core) {
  installNative(core, 0x80054988, "update_hud_collectables", &update_hud_collectables);
}

}  // namespace zolte1::native
