/*
 * One margin pass of the mobile drawer, writing packets into the idle pool inside a redraw
 * sandbox. `draw` picks the start: after the previous pass's end when chained in the same pool,
 * otherwise the pool start. It also leaves `kPoolScratch` free at the top. `run` keeps only the
 * pool range, the last-bin word, the bin table and each bin's last link. It then aims the
 * primitive cursor at the start, clears the work list and walks the margin's mobiles. Next it runs
 * the drawer and, when unchained, the deferred and shadow drawers, and returns the new packet end
 * or `from` on failure. `draw` stores the pool start and that end in `remembered_` for the next
 * chained pass.
 */
#include "game/render/field/margin_pass.h"

#include "game/render/field/guest_mobile_drawer.h"
#include "game/render/field/guest_mobile.h"
#include "game/render/field/mobile_lists.h"
#include "game/render/guest_render_globals.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/native_dispatcher.h"
#include "runtime/psx/present/guest_redraw.h"

namespace zolte::guest_mobile_drawer {
namespace {

constexpr std::string_view kChannel = "mobilemargin";
// The top of the idle pool may hold the redraw's own scratch.
constexpr std::uint32_t kPoolScratch = 0x3000;
constexpr std::uint32_t kBinTableBytes = 0x2C00;
// 0x2C00 / 8 gives 1408 head and tail pairs.
constexpr std::uint32_t kBinPairs = kBinTableBytes / 8;

bool inRam(Core& core, std::uint32_t address, std::uint32_t bytes) {
  return core.host_ptr(GuestSpan{address, bytes}) != nullptr;
}

void warnOnce(bool& reported, std::string_view what) {
  if (reported) return;
  reported = true;
  quorin::warn(kChannel, "{}; the margin mobiles are not drawn (reported once)", what);
}

}  // namespace

void MarginPass::draw() {
  std::uint32_t from = idle_.start;
  // A chained pass appends only when the remembered packets came from this same pool.
  if (chained_ && remembered_.poolStart == idle_.start) from = remembered_.end;
  // A pool at 0x80100000 of size 0x10000 gives a limit of 0x8010D000.
  const std::uint32_t limit = idle_.start + idle_.size - kPoolScratch;
  std::uint32_t end = from;
  // The pool comes from the game's buffer records: one that cannot hold a
  // pass, or lies outside RAM, costs only the margin.
  if (idle_.size <= kPoolScratch || from >= limit || !inRam(core_, from, limit - from)) {
    static bool reported = false;
    warnOnce(reported, fmt::format("the idle pool 0x{:08X}+0x{:X} has no room from 0x{:08X}", idle_.start,
                                   idle_.size, from));
  } else {
    end = run(from, limit);
  }
  // A dropped pass records `from`, so the next chained pass reuses the same space.
  remembered_ = {idle_.start, end};
}

std::uint32_t MarginPass::run(std::uint32_t from, std::uint32_t limit) {
  const guest_render_globals::Globals& globals = image_.globals;
  const std::uint32_t c = core_.mem_r32(globals.workAreaTop);
  const std::uint32_t bins = core_.mem_r32(globals.firstBin);
  if (!inRam(core_, bins, kBinTableBytes)) {
    static bool reported = false;
    warnOnce(reported, fmt::format("the depth bins at 0x{:08X} lie outside RAM", bins));
    return from;
  }
  psx::present::GuestRedraw redraw(core_);
  redraw.keep(from, limit - from);
  redraw.keep(globals.lastBin, 4);
  redraw.keep(bins, kBinTableBytes);
  for (std::uint32_t pair = 0; pair < kBinPairs; ++pair) {
    const std::uint32_t last = core_.mem_r32(bins + 8 * pair);
    // Linking behind a bin's last primitive rewrites that primitive's link.
    if (last != 0 && inRam(core_, last, 3)) redraw.keep(last, 3);
  }
  redraw.writeWord(globals.primitiveCursor, from);
  const guest_mobile::Lists lists = guest_mobile::Lists::below(c);
  // The walk starts from a cleared 0xC00-byte work list.
  for (std::uint32_t at = lists.work; at < lists.work + 0xC00; at += 4) redraw.writeWord(at, 0);

  guest_mobile::walk(core_, image_.walk, globals, {&sectors_, core_.mem_r32(image_.generationWord)});
  // The count feeds only the debug line below.
  std::uint32_t listed = 0;
  while (listed < guest_mobile::kDrawListCapacity &&
         core_.mem_r32(lists.draw + guest_mobile::kDrawEntryBytes * listed) != 0) {
    ++listed;
  }

  if (!redraw.run(image_.drawer.site, {})) {
    redraw.keepNothing();
    return from;
  }
  if (!chained_) {
    // An unchained pass runs the margin deferred drawer natively here, then dispatches the shadow
    // drawer through the sandbox.
    const psx::cpu::ExecutionResult deferred =
        psx::cpu::invokeNativeFunction(core_, image_.deferredSite, image_.marginDeferred);
    if (!deferred.returned() || !redraw.dispatch(image_.shadowsSite, {})) {
      redraw.keepNothing();
      return from;
    }
  }
  const std::uint32_t end = core_.mem_r32(globals.primitiveCursor);
  // A cursor below `from` means the packets did not grow from the given start, so they are
  // discarded like an overrun.
  if (end > limit || end < from) {
    // The margin is an optional widening: a pool too small for it this
    // frame drops the pass rather than the run.
    static bool reported = false;
    if (!reported) {
      reported = true;
      quorin::warn(kChannel,
                   "the margin mobiles' packets end at 0x{:08X}, past the idle pool's 0x{:08X}; the pass is dropped "
                   "(reported once)",
                   end, limit);
    }
    redraw.keepNothing();
    return from;
  }
  quorin::debug(kChannel, "{} margin pass: {} mobile(s) listed, packets 0x{:08X}..0x{:08X} of the idle pool, 0x{:X} "
                "bytes left", chained_ ? "chained" : "field", listed, from, end, limit - end);
  return end;
}

}  // namespace zolte::guest_mobile_drawer
