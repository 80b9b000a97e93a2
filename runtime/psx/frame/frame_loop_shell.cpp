/*
 * Checks the native frame contract on every step, in order. A step aborts with a log line if the
 * Core has no Game or prepareProduct never ran, and again afterwards if the frame presenter's
 * commit count did not rise by exactly one. Before the driver runs, a Core other than the bound
 * one first has the GTE, SPU, MDEC and XA sample pull bound to it.
 */
#include "runtime/psx/frame/frame_loop_shell.h"

#include <cstdlib>

#include "quorin/log.h"
#include "runtime/psx/audio/spu_device.h"
#include "runtime/psx/audio/xa_stream.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/game/frame_driver.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/hle/platform_hle.h"
#include "runtime/psx/movie/mdec_device.h"
#include "runtime/psx/present/display_presenter.h"

namespace psx::frame {
namespace {

constexpr const char* kChannel = "frame-loop";

}  // namespace

void FrameLoopShell::prepareProduct(Game& game) {
  // Both calls' results go unused here, and step later tests only the flag set below.
  game.requireFrameDriver();
  game.platform().requireNativeFrameLoopContract();
  game.productPrepared = true;
}

void FrameLoopShell::bindRunningCore(Core& core) {
  Game& game = core.requireGame();
  core.gte().bind();
  game.runningCore = &core;
  game.spu().machine = &core;
  game.spu().bind();
  // The SPU is powered only when off, so a rebind does not power it a second time.
  if (!game.spu().powered) game.spu().power();
  game.mdec().bind();
  if (!game.mdec().powered) game.mdec().power();
  game.xa().bindSamplePull();
  bound_ = &core;
}

void FrameLoopShell::forgetCore(Core& core) {
  if (bound_ == &core) bound_ = nullptr;
}

void FrameLoopShell::step(Core& core, std::uint32_t frame) {
  if (core.game == nullptr) {
    quorin::error(kChannel, "frame step has no bound Game");
    std::abort();
  }
  Game& game = *core.game;
  if (!game.productPrepared) {
    quorin::error(kChannel,
                  "product frame step ran before FrameLoopShell::prepareProduct; title overrides may have displaced the "
                  "mandatory VSync trap");
    std::abort();
  }
  // The count is read before the bind and the step, so a commit made during either counts toward
  // the one allowed.
  const std::uint64_t fence = game.framePresenter().commits();
  if (&core != bound_) bindRunningCore(core);
  game.requireFrameDriver().stepFrame(core, frame);
  game.displayPresenter().captureFrame();
  const std::uint64_t advanced = game.framePresenter().commits() - fence;
  if (advanced != 1) {
    quorin::error(kChannel,
                  "FrameDriver violated the native frame contract at frame {}: presentation fence advanced {} time(s), "
                  "expected exactly 1",
                  frame, advanced);
    std::abort();
  }
}

}  // namespace psx::frame
