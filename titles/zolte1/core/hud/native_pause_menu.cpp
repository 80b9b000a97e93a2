/*
 * Replaces the guest's pause-screen input handler with native code that reads the pad word once
 * per update. update_pause_menu_input runs the HUD counters when the word at kInLevelWord is zero.
 * It then zeroes the five HUD timers, counts idle frames and advances the specular effect. It
 * handles no input until the word at 0x800758B8 reaches 5. The page word selects the main page
 * (0), the options page (1) or the leave confirmation (2). The Menu class carries the pad bits and
 * a failure flag: after a failed guest call, no further calls are made. Many steps also set v0 and
 * v1 to match the guest registers.
 */
#include "titles/zolte1/core/hud/native_pause_menu.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/guest_call.h"
#include "titles/zolte1/core/execution/guest_access.h"
#include "titles/zolte1/core/guest_words.h"
#include "titles/zolte1/core/native_contract.h"

namespace zolte1::native {

namespace {

using namespace guest;

constexpr std::string_view kLabel = "update_pause_menu_input";

// Pad bits are tested as one word; the masks below are single bits of it.
constexpr std::uint32_t kPadWord = 0x80077378;
constexpr std::uint32_t kPageWord = 0x800757C8;
constexpr std::uint32_t kCursorWord = 0x80075720;
// Goes up by one each update and is zeroed when the options cursor moves or the game leaves to a
// world.
constexpr std::uint32_t kIdleFrames = 0x8007568C;
constexpr std::uint32_t kInLevelWord = 0x80075690;
// When zero, the options cursor skips row 3 in both directions.
constexpr std::uint32_t kFullOptionsWord = 0x800756D8;
// Sound ids are bytes read at this table's base plus the index k.
constexpr std::uint32_t kSoundTableWord = 0x800761D4;

constexpr std::uint32_t kPlaySound = 0x80055A78;
constexpr std::uint32_t kHudCollectables = 0x80054988;
constexpr std::uint32_t kAdvanceSpecular = 0x80058CC0;
constexpr std::uint32_t kLeavePause = 0x8002C714;
constexpr std::uint32_t kZero3 = 0x800176F0;
constexpr std::uint32_t kCdLoader = 0x80016500;

constexpr std::uint32_t kUp = 0x1000;
constexpr std::uint32_t kRight = 0x2000;
constexpr std::uint32_t kDown = 0x4000;
constexpr std::uint32_t kLeft = 0x8000;
constexpr std::uint32_t kTriangle = 0x0010;
constexpr std::uint32_t kCross = 0x0040;
constexpr std::uint32_t kSelect = 0x0100;
constexpr std::uint32_t kStart = 0x0800;
// Any of Left, Right or Cross toggles the on/off options.
constexpr std::uint32_t kSideOrCross = kLeft | kRight | kCross;

constexpr std::uint32_t kMoveSound = 45;
constexpr std::uint32_t kSelectSound = 46;

// The leave-level load waits on the load stage one loader step at a time;
// a stage that never reaches its end is bad data, not a longer load.
constexpr std::uint32_t kMostLoadSteps = 1u << 16;

class Menu {
 public:
  explicit Menu(Core& core) : core_(core), buttons_(core.mem_r32(kPadWord)) {}

  bool pressed(std::uint32_t mask) const { return (buttons_ & mask) != 0; }
  std::uint32_t buttons() const { return buttons_; }
  Core& core() { return core_; }

  // After a call that did not return, the menu makes no more; the guest's
  // stop ends the update anyway.
  void call(std::uint32_t entry, std::initializer_list<std::uint32_t> arguments) {
    // Once set, failed_ stays set and blocks every later call.
    failed_ = failed_ || !callGuest(core_, entry, arguments, kLabel);
  }
  bool failed() const { return failed_; }
  void sound(std::uint32_t k) { call(kPlaySound, {core_.mem_r8(core_.mem_r32(kSoundTableWord) + k), 0, 16, 0}); }

  std::uint32_t page() { return core_.mem_r32(kPageWord); }
  std::uint32_t cursor() { return core_.mem_r32(kCursorWord); }
  void setPage(std::uint32_t value) { store32(core_, kPageWord, value); }
  void setCursor(std::uint32_t value) { store32(core_, kCursorWord, value); }
  void setV0(std::uint32_t value) { core_.gpr[kV0] = value; }
  void setV1(std::uint32_t value) { core_.gpr[kV1] = value; }

 private:
  Core& core_;
  std::uint32_t buttons_;
  bool failed_ = false;
};

// Left lowers and Right raises a 0 to 10 setting, one step a press.
std::uint32_t stepSetting(Menu& menu, std::uint32_t address) {
  // Left wins when both sides are pressed. The value is stored back even when unchanged. Example:
  // at 10, Right leaves 10 and plays no sound.
  auto value = static_cast<std::int32_t>(menu.core().mem_r32(address));
  if (menu.pressed(kLeft)) {
    if (value > 0) {
      --value;
      menu.sound(kSelectSound);
    }
  } else if (menu.pressed(kRight) && value < 10) {
    ++value;
    menu.sound(kSelectSound);
  }
  store32(menu.core(), address, static_cast<std::uint32_t>(value));
  return static_cast<std::uint32_t>(value);
}

void optionsPage(Menu& menu) {
  Core& core = menu.core();
  const bool full = core.mem_r32(kFullOptionsWord) != 0;
  if (menu.pressed(kDown) || menu.pressed(kUp)) {
    menu.sound(kMoveSound);
    std::uint32_t cursor = menu.cursor();
    if (menu.pressed(kDown)) {
      // Down moves 0, 1, 2, then 3 or, without full options, 4, then 5, then back to 0. Up goes
      // the reverse way.
      cursor = cursor == 5 ? 0 : (cursor == 2 && !full ? 4 : cursor + 1);
    } else {
      cursor = cursor == 0 ? 5 : (cursor == 4 && !full ? 2 : cursor - 1);
    }
    menu.setCursor(cursor);
    store32(core, kIdleFrames, 0);
    menu.setV1(cursor);
  }
  // Triangle returns to the main page before any row action, with the cursor reset to 0.
  if (menu.pressed(kTriangle)) {
    menu.sound(kSelectSound);
    menu.setPage(0);
    menu.setCursor(0);
    return;
  }
  switch (menu.cursor()) {
    case 0: {
      const std::uint32_t volume = stepSetting(menu, 0x80075754);
      // The quotient is taken from lo. Example: volume 5 gives level 81915 / 10 = 8191, then 8191
      // * 4096 / 16383 = 2047. Volume 10 gives 16383, then 4096.
      psx::cpu::divide(core, {volume * 16383, 10});
      const std::uint32_t level = core.lo;
      store32(core, 0x80076228, level);
      menu.setV1(level);
      psx::cpu::divide(core, {level * 4096, 16383});
      store32(core, 0x8007622C, core.lo);
      menu.setV0(core.lo);
      break;
    }
    case 1: {
      const std::uint32_t volume = stepSetting(menu, 0x80075748);
      store32(core, 0x80075F08, 192);
      // Each step is worth 2048; for example, volume 10 stores 20480.
      store32(core, 0x80076224, volume << 11);
      store16(core, 0x80075F18, volume << 11);
      store16(core, 0x80075F1A, volume << 11);
      menu.call(0x8005CC58, {0x80075F08, 192});
      break;
    }
    case 2: {
      if (!menu.pressed(kSideOrCross)) break;
      menu.sound(kSelectSound);
      // Toggles between 0 and 1. Coming from 1, the four bytes become 127, 127, 0, 0; otherwise
      // all four become 63.
      const bool was = core.mem_r32(0x80076240) == 1;
      store32(core, 0x80076240, was ? 0 : 1);
      if (was) {
        store8(core, 0x800776D2, 127);
        store8(core, 0x800776D0, 127);
        store8(core, 0x800776D3, 0);
        store8(core, 0x800776D1, 0);
      } else {
        for (const std::uint32_t at : {0x800776D3u, 0x800776D2u, 0x800776D1u, 0x800776D0u}) store8(core, at, 63);
      }
      menu.call(0x80063FF0, {0x800776D0, 0, 16, 0});
      break;
    }
    case 3:
      // Without full options, row 3 cannot be used, and the cursor moves on to row 4.
      if (!full) {
        menu.setCursor(4);
        menu.setV0(4);
        break;
      }
      if (menu.pressed(kSideOrCross)) {
        menu.sound(kSelectSound);
        const std::uint32_t now = core.mem_r32(0x800757A4) == 0 ? 1 : 0;
        store32(core, 0x800757A4, now);
        // Turning it on raises the word at 0x80075764 to at least 10. Turning it off leaves that
        // word alone.
        if (now == 1 && static_cast<std::int32_t>(core.mem_r32(0x80075764)) < 10) store32(core, 0x80075764, 10);
      }
      break;
    case 4:
      if (menu.pressed(kSideOrCross)) {
        menu.sound(kSelectSound);
        menu.setV0(82);
        menu.setV1(2);
        // Toggles between 82 and 2; any other value becomes 2.
        store32(core, 0x80075914, core.mem_r32(0x80075914) == 2 ? 82 : 2);
      }
      break;
    case 5:
      // Row 5 returns on Cross only, not on Left or Right.
      if (menu.pressed(kCross)) {
        menu.sound(kSelectSound);
        menu.setPage(0);
        menu.setCursor(0);
      }
      break;
    default:
      break;
  }
}

// Runs the guest's steps for leaving the level. It builds a 512-by-480 rectangle below the stack
// pointer for one call, resets the load stage and starts the loader. It then repeats two loader
// steps until the stage reaches 10, and finishes with two calls and a set flag.
void leaveLevel(Menu& menu) {
  static std::atomic<bool> logged{false};
  Core& core = menu.core();
  menu.call(0x80056B28, {0});
  menu.sound(kMoveSound);
  menu.call(0x80056ED4, {});
  const std::uint32_t rect = core.gpr[kSp] - 24;
  store16(core, rect, 0);
  store16(core, rect + 2, 0);
  store16(core, rect + 4, 512);
  store16(core, rect + 6, 480);
  menu.call(0x8005F8F8, {rect, 0, 0, 0});
  menu.call(0x8005F764, {0});
  store32(core, 0x800785D8, 0x8007DDE8);
  store32(core, 0x800785DC, 0x8007DDE8);
  store32(core, kLoadStageWord, 0);
  store32(core, 0x8007566C, 0);
  store32(core, core.gpr[kSp] - 32, 600);
  menu.call(kCdLoader,
            {core.mem_r32(0x80076B90), core.mem_r32(0x800113A0), core.mem_r32(0x8007A6E4), core.mem_r32(0x8007A6E0)});
  // The signed compare means a negative stage keeps the loop going until the step bound. A failed
  // call ends the loop early.
  for (std::uint32_t step = 0; !menu.failed() && static_cast<std::int32_t>(core.mem_r32(kLoadStageWord)) < 10; ++step) {
    if (step == kMostLoadSteps) {
      guestDataFault(logged, "update_pause_menu_input: the load stage stays at {} after {} loader steps",
                     static_cast<std::int32_t>(core.mem_r32(kLoadStageWord)), kMostLoadSteps);
      break;
    }
    menu.call(0x80014564, {});
    menu.call(0x8002BBE0, {});
  }
  menu.call(0x8002D338, {});
  menu.call(0x8002D170, {});
  store32(core, 0x8007579C, 1);
  menu.setV0(1);
}

// Left or Right toggles between cursor 0, which leaves, and cursor 1, which goes back. Going back
// returns to the main page with the quit row, 3, selected.
void leavePage(Menu& menu) {
  if (menu.pressed(kLeft | kRight)) {
    menu.sound(kSelectSound);
    menu.setCursor(menu.cursor() == 0 ? 1 : 0);
  }
  if (!menu.pressed(kCross | kTriangle)) return;
  if (menu.pressed(kTriangle) || menu.cursor() == 1) {
    menu.sound(kMoveSound);
    menu.setPage(0);
    menu.setCursor(3);
    menu.setV0(3);
    return;
  }
  leaveLevel(menu);
}

// The level word is the world times 10 plus the position. Example: level 23 gives world 2 and 20 ≠
// 23, so the quit goes ahead. Level 30 equals 10 * 3, so the leave page opens instead, with cursor
// 1 preselected.
void quitToWorld(Menu& menu) {
  static std::atomic<bool> logged{false};
  Core& core = menu.core();
  menu.sound(kSelectSound);
  const std::uint32_t level = core.mem_r32(kLevelWord);
  psx::cpu::divide(core, {level, 10});
  const std::uint32_t world = core.lo;
  menu.setV1(world);
  menu.setV0(10 * world);
  if (level == 10 * world) {
    menu.setCursor(1);
    menu.setPage(2);
    return;
  }
  menu.call(kZero3, {0x80078BFC, 0, 16, 0});
  store32(core, 0x80078BEC, 0);
  // When the kInLevelWord word is zero, one guest routine handles the quit and the state words are
  // not changed.
  if (core.mem_r32(kInLevelWord) == 0) {
    menu.call(0x8002C618, {});
    return;
  }
  const std::uint32_t routine = core.mem_r32(0x80075734);
  menu.setV0(7);
  menu.setV1(routine);
  store32(core, kGameStateWord, 7);
  store32(core, kCursorWord, 0);
  store32(core, kIdleFrames, 0);
  store32(core, 0x80075900, 1);
  // The game state is set to 7 even when the exit routine pointer is zero and the call is skipped.
  if (routine == 0) {
    guestDataFault(logged, "update_pause_menu_input: the level's exit routine is 0; not called");
    return;
  }
  menu.call(routine, {});
}

void mainPage(Menu& menu) {
  if (menu.pressed(kDown)) {
    menu.sound(kMoveSound);
    menu.setCursor(menu.cursor() == 3 ? 0 : menu.cursor() + 1);
  } else if (menu.pressed(kUp)) {
    menu.sound(kMoveSound);
    menu.setCursor(menu.cursor() == 0 ? 3 : menu.cursor() - 1);
  }
  // v0 is nonzero exactly when Start or Cross confirms the row.
  menu.setV0(menu.buttons() & (kStart | kCross));
  if (!menu.pressed(kStart | kCross)) return;
  const std::uint32_t cursor = menu.cursor();
  menu.setV1(cursor);
  switch (cursor) {
    case 0:
      menu.sound(kSelectSound);
      menu.call(0x8002C534, {1, 0, 16, 0});
      break;
    case 1:
      menu.sound(kSelectSound);
      menu.setPage(1);
      menu.setCursor(0);
      break;
    case 2:
      menu.call(kLeavePause, {0});
      break;
    case 3:
      quitToWorld(menu);
      break;
    default:
      break;
  }
}

void update_pause_menu_input(Core& core) {
  if (core.mem_r32(kInLevelWord) == 0 && !callGuest(core, kHudCollectables, {}, kLabel)) return;
  // Zeroes the timer words of all five HUD counters before the update goes on.
  for (std::uint32_t timer = 0x80077FB4; timer <= 0x80077FC4; timer += 4) store32(core, timer, 0);
  store32(core, kIdleFrames, core.mem_r32(kIdleFrames) + 1);
  if (!callGuest(core, kAdvanceSpecular, {3}, kLabel)) return;
  // Until this word reaches 5, the update returns with v0 = 1 and the pad is not read.
  const bool early = static_cast<std::int32_t>(core.mem_r32(0x800758B8)) < 5;
  core.gpr[kV0] = early ? 1 : 0;
  if (early) return;
  Menu menu(core);
  core.gpr[kA0] = menu.buttons();
  // Select leaves the pause from any page, before the page switch.
  if (menu.pressed(kSelect)) {
    menu.call(kLeavePause, {0});
    return;
  }
  const std::uint32_t page = menu.page();
  menu.setV1(page);
  switch (page) {
    case 0:
      mainPage(menu);
      break;
    case 1:
      optionsPage(menu);
      break;
    case 2:
      leavePage(menu);
      break;
    default:
      break;
  }
}

}  // namespace

void registerPauseMenuOverrides(Core& core) {
  installNative(core, 0x8002E12C, "update_pause_menu_input", &update_pause_menu_input);
}

}  // namespace zolte1::native
