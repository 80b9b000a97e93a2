#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "game/core/runtime.h"
#include "game/core/session.h"
#include "runtime/psx/core/code_module.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/title_debug_menu.h"
#include "tests/support/guest_recorders.h"
#include "tests/support/native_harness.h"

namespace test_support {

// The runtime of a WarpMachine: nothing but the warp.
template <class W>
class WarpTitle final : public zolte::Runtime {
 public:
  void registerOverrides(Game&) override {}
  psx::game::TitleDebugMenu& debugMenu() override { return menu_; }
  std::unique_ptr<zolte::Warp> createWarp() override { return std::make_unique<W>(); }

 private:
  psx::game::TitleDebugMenu menu_;
};

// A trilogy machine whose session holds a title's warp `W`, over a code
// image spanning the game's code, so that the routines the warp calls can be
// stood in for by recorders.
template <class W>
class WarpMachine {
 public:
  explicit WarpMachine(std::string_view module) {
    const std::vector<std::uint8_t> code(kCodeEnd - kCodeStart, 0);
    psx::code_module::activate(core, module, {kCodeStart, kCodeEnd}, psx::code_module::digest(code));
  }

  W& warp() { return static_cast<W&>(*zolte::session(core).warp); }

  // Writes `text` with its terminator at the next free name slot and points
  // `pointerWord` at it.
  void name(std::uint32_t pointerWord, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      poke8(core, nextName_ + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(text[i]));
    }
    poke8(core, nextName_ + static_cast<std::uint32_t>(text.size()), 0);
    poke32(core, pointerWord, nextName_);
    nextName_ += 64;
  }

  // Lays out the current level's object list and level records (at the
  // guest words the title keeps them in) with one portal object, whose level
  // record `record` leads to `level`.
  void portalTo(std::uint32_t objectListWord, std::uint32_t recordsWord, std::uint32_t record, std::uint32_t level) {
    constexpr std::uint32_t kObjects = 0x80090000;
    constexpr std::uint32_t kRecords = 0x80094000;
    constexpr std::uint8_t kPortalKind = 6;
    poke32(core, objectListWord, kObjects);
    poke32(core, recordsWord, kRecords);
    poke32(core, kObjects, kObjects + 8);
    poke32(core, kObjects + 4, kObjects + 0x100);
    poke8(core, kObjects + 0x100, kPortalKind);
    poke32(core, kObjects + 0x104, record);
    poke8(core, kRecords + record * 68 + 66, static_cast<std::uint8_t>(level));
  }

  // Gives the armed warp `frames` frames.
  void runWarp(int frames) {
    for (int i = 0; i < frames; ++i) warp().applyArmed(core, frame_++);
  }

  WarpTitle<W> title;
  Game game{title};
  Core& core = *game.core;
  GuestRecorders recorders;

 private:
  static constexpr std::uint32_t kCodeStart = 0x00010000;
  static constexpr std::uint32_t kCodeEnd = 0x00070000;

  // Clear of the game's tables and of the recorders' logs.
  std::uint32_t nextName_ = 0x80098000;
  std::uint64_t frame_ = 1;
};

}  // namespace test_support
