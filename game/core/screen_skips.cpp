#include "game/core/screen_skips.h"

#include <cstdlib>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/resumable_guest_call.h"

namespace zolte {

namespace {

constexpr std::string_view kTransition = "transition";
constexpr auto kStore = psx::cpu::ExecutableWriteSource::kMappedStore;

std::uint32_t magnitudeOf(std::int32_t step) { return static_cast<std::uint32_t>(std::abs(std::int64_t{step})); }

// Steps left counted the way press thresholds and load points compare them:
// the step that reaches the end counts too.
std::uint32_t stepsLeft(const CounterSteps& counter, std::int32_t value) {
  const std::int32_t d = counter.distance(value);
  return d < 0 ? 0 : static_cast<std::uint32_t>(d) / magnitudeOf(counter.step) + 1;
}

bool kindIsLoadOnly(Core& core, const LoadOnlyKinds& kinds) {
  if (kinds.kindWord == 0) return false;
  const std::uint32_t kind = core.mem_r32(kinds.kindWord);
  if (kind < 32 && (kinds.kindMask >> kind & 1) != 0) return true;
  for (const KindCondition& c : kinds.conditions) {
    if (c.kind == kind && core.mem_r32(c.word) == c.value) return true;
  }
  return false;
}

std::int32_t counterOf(Core& core, const CountedScreen& screen) {
  return static_cast<std::int32_t>(core.mem_r32(screen.counterWord));
}

CounterSteps stepsOf(const CountedScreen& screen) { return {screen.step, screen.end}; }

bool loadOnly(Core& core, const CountedScreen& screen) {
  if (!kindIsLoadOnly(core, screen.kinds)) return false;
  const std::int32_t d = stepsOf(screen).distance(counterOf(core, screen));
  return d >= 0 && static_cast<std::uint32_t>(d) >= magnitudeOf(screen.step);
}

bool loadDue(Core& core, const CountedScreen& screen) {
  return core.mem_r8(screen.loadTable + core.mem_r32(screen.loadIndexWord)) != 0;
}

bool conditionsHold(Core& core, const CountedScreen& screen) {
  if (screen.needsCounter && core.mem_r32(screen.counterWord) == 0) return false;
  for (const std::uint32_t quiet : {screen.quietWord1, screen.quietWord2}) {
    if (quiet != 0 && core.mem_r32(quiet) != 0) return false;
  }
  if (screen.anyOfWord1 == 0 && screen.anyOfWord2 == 0) return true;
  for (const std::uint32_t word : {screen.anyOfWord1, screen.anyOfWord2}) {
    if (word != 0 && core.mem_r32(word) != 0) return true;
  }
  return false;
}

// The loop or hold a suspended call waits in, found by its resume pc.
template <typename T>
const T* waitingAt(std::span<const T> list, const psx::cpu::ResumableGuestCall& call) {
  for (const T& candidate : list) {
    if (candidate.pc == call.resumePc()) return &candidate;
  }
  return nullptr;
}

}  // namespace

std::int32_t CounterSteps::distance(std::int32_t value) const {
  const auto v = static_cast<std::uint32_t>(value);
  const auto e = static_cast<std::uint32_t>(end);
  return static_cast<std::int32_t>(step > 0 ? e - v : v - e);
}

std::optional<std::int32_t> CounterSteps::pressAdvance(std::int32_t value, std::uint32_t minimumSteps) const {
  const std::int32_t d = distance(value);
  if (d < 0) return std::nullopt;
  const std::uint32_t q = static_cast<std::uint32_t>(d) / magnitudeOf(step);
  if (q <= minimumSteps) return std::nullopt;
  const std::uint32_t k = (q + 1 - minimumSteps) & ~1u;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + k * static_cast<std::uint32_t>(step));
}

const CountedScreen* CountedScreenSkip::showing(Core& core) const {
  if (facts_.stateWord == 0) return nullptr;
  const std::uint32_t state = core.mem_r32(facts_.stateWord);
  const std::uint32_t subState = core.mem_r32(facts_.subStateWord);
  for (const CountedScreen& screen : facts_.screens) {
    if (screen.state == state && screen.subState == subState && conditionsHold(core, screen)) return &screen;
  }
  return nullptr;
}

bool CountedScreenSkip::leavesBeforeDraw(Core& core) const {
  const CountedScreen* screen = showing(core);
  return screen != nullptr && loadOnly(core, *screen);
}

void CountedScreenSkip::observe(Core& core, bool pressed) {
  const CountedScreen* screen = showing(core);
  if (screen != lastScreen_) {
    pressLatch_ = false;
    lastScreen_ = screen;
  }
  if (screen == nullptr) return;
  const CounterSteps counter = stepsOf(*screen);
  const std::int32_t value = counterOf(core, *screen);
  // Before the load point while the load is still due: the counter stops
  // one step short of it, so the game itself steps into the load.
  const std::int32_t beforeLoad = static_cast<std::int32_t>(static_cast<std::uint32_t>(screen->loadPoint) -
                                                            static_cast<std::uint32_t>(screen->step));
  const bool loadAhead = screen->loadPoint != 0 && value < screen->loadPoint && loadDue(core, *screen);

  if (loadOnly(core, *screen)) {
    const std::int32_t target = loadAhead && value < beforeLoad ? beforeLoad : screen->end;
    core.mem_w32(screen->counterWord, static_cast<std::uint32_t>(target), kStore);
    quorin::info(kTransition, "{} (kind {}) only covers a load: {} -> {}", screen->name,
                 core.mem_r32(screen->kinds.kindWord), value, target);
    return;
  }

  if (pressed) pressLatch_ = true;
  if (screen->pressThreshold != 0 && stepsLeft(counter, value) > stepsLeft(counter, screen->pressThreshold)) return;
  if (!pressLatch_) return;
  pressLatch_ = false;

  const std::uint32_t minimumSteps = loadAhead ? stepsLeft(counter, beforeLoad) : screen->minimumSteps;
  const std::optional<std::int32_t> moved = counter.pressAdvance(value, minimumSteps);
  if (!moved) return;
  core.mem_w32(screen->counterWord, static_cast<std::uint32_t>(*moved), kStore);
  quorin::info(kTransition, "Start/Cross ends {}: {} -> {}", screen->name, value, *moved);
}

const CountedLoop* CountedScreenSkip::runningLoop(Core& core, psx::cpu::ResumableGuestCall& call) const {
  const CountedLoop* loop = waitingAt(facts_.loops, call);
  if (loop == nullptr || facts_.stateWord == 0) return nullptr;
  const bool inState =
      core.mem_r32(facts_.stateWord) == loop->state && core.mem_r32(facts_.subStateWord) == loop->subState;
  return inState ? loop : nullptr;
}

void CountedScreenSkip::observeLoop(Core& core, psx::cpu::ResumableGuestCall& call, bool pressed) {
  const CountedLoop* loop = runningLoop(core, call);
  if (loop == nullptr) return;
  std::string_view label;
  if (kindIsLoadOnly(core, loop->kinds)) {
    label = "a load's";
  } else if (pressed) {
    label = "Start/Cross ends";
  } else {
    return;
  }
  const auto value = static_cast<std::int32_t>(call.suspendedRegister(loop->reg));
  const std::optional<std::int32_t> moved = CounterSteps{loop->step, loop->end}.pressAdvance(value, loop->minimumSteps);
  if (!moved) return;
  call.setSuspendedRegister(loop->reg, static_cast<std::uint32_t>(*moved));
  quorin::info(kTransition, "{} {}: {} -> {}", label, loop->name, value, *moved);
}

void LogoHoldSkip::observe(Core& core, psx::cpu::ResumableGuestCall& call, bool pressed) {
  if (pressed) pressLatch_ = true;
  const LogoHold* hold = waitingAt(facts_.holds, call);
  if (hold == nullptr) return;
  const bool latched = pressLatch_;
  pressLatch_ = false;
  if (!latched) return;
  const std::uint32_t value = core.mem_r32(facts_.clockWord) - hold->base;
  if (facts_.targetWord != 0) {
    core.mem_w32(facts_.targetWord, value, kStore);
  } else {
    call.setSuspendedRegister(facts_.reg, value);
  }
  quorin::info("boot-native", "Start/Cross ends the logo hold at 0x{:08X}", hold->pc);
}

}  // namespace zolte
