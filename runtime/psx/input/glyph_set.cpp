/*
 * Maps PSX button bits to code points of a button-prompt font and tracks which controller family
 * the prompts should show. A button bit is looked up in the keyboard or gamepad binding tables.
 * Keyboard rows go through a scancode table. Gamepad rows use a per-family record for shoulders,
 * triggers, start and select, fixed glyphs for the d-pad and stick presses, and the face-button
 * label SDL reports for the rest. noteKeyboard and noteGamepad change the family and SDL gamepad
 * type, and each real change bumps a generation counter that readers compare against.
 */
#include "runtime/psx/input/glyph_set.h"

#include <bit>

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_scancode.h>

#include "quorin/log.h"
#include "runtime/psx/input/pad_bindings.h"

namespace psx::input {
namespace {

// The glyph for each control of one family. `family` holds the PadFamily value as a plain number,
// which noteGamepad casts back to the enum.
struct FamilyRecord {
  std::uint32_t family;
  std::uint32_t l1;
  std::uint32_t r1;
  std::uint32_t l2;
  std::uint32_t r2;
  std::uint32_t start;
  std::uint32_t select;
};

constexpr FamilyRecord kXbox{1, 0x2198, 0x2199, 0x2196, 0x2197, 0x21FB, 0x21FA};
// The three PlayStation records share their shoulder and trigger glyphs and differ only in start
// and select.
constexpr FamilyRecord kPlayStation3{2, 0x21B0, 0x21B1, 0x21B2, 0x21B3, 0x21F8, 0x21F7};
constexpr FamilyRecord kPlayStation4{2, 0x21B0, 0x21B1, 0x21B2, 0x21B3, 0x21E8, 0x21E6};
constexpr FamilyRecord kPlayStation5{2, 0x21B0, 0x21B1, 0x21B2, 0x21B3, 0x2208, 0x2206};
constexpr FamilyRecord kNintendo{3, 0x219C, 0x219D, 0x219A, 0x219B, 0x21FE, 0x21FD};

// Any type not listed, including an unknown one, falls back to the Xbox record, so a record is
// always found.
const FamilyRecord& recordForType(int sdlType) {
  switch (sdlType) {
    case SDL_GAMEPAD_TYPE_PS3:
      return kPlayStation3;
    case SDL_GAMEPAD_TYPE_PS4:
      return kPlayStation4;
    case SDL_GAMEPAD_TYPE_PS5:
      return kPlayStation5;
    case SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_PRO:
    case SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_LEFT:
    case SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT:
    case SDL_GAMEPAD_TYPE_NINTENDO_SWITCH_JOYCON_PAIR:
      return kNintendo;
    default:
      return kXbox;
  }
}

// Shared by every controller family.
constexpr std::uint32_t kDpadUp = 0x219F;
constexpr std::uint32_t kDpadDown = 0x21A1;
constexpr std::uint32_t kDpadLeft = 0x219E;
constexpr std::uint32_t kDpadRight = 0x21A0;
constexpr std::uint32_t kLeftStickPress = 0x21BA;
constexpr std::uint32_t kRightStickPress = 0x21BB;

// Only the eight face-button labels have glyphs; every other label gives 0.
std::uint32_t labelGlyph(SDL_GamepadButtonLabel label) {
  switch (label) {
    case SDL_GAMEPAD_BUTTON_LABEL_A:
      return 0x21D3;
    case SDL_GAMEPAD_BUTTON_LABEL_B:
      return 0x21D2;
    case SDL_GAMEPAD_BUTTON_LABEL_X:
      return 0x21D0;
    case SDL_GAMEPAD_BUTTON_LABEL_Y:
      return 0x21D1;
    case SDL_GAMEPAD_BUTTON_LABEL_CROSS:
      return 0x21E3;
    case SDL_GAMEPAD_BUTTON_LABEL_CIRCLE:
      return 0x21E2;
    case SDL_GAMEPAD_BUTTON_LABEL_SQUARE:
      return 0x21E0;
    case SDL_GAMEPAD_BUTTON_LABEL_TRIANGLE:
      return 0x21E1;
    default:
      return 0;
  }
}

// Letters and the digits 1 to 9 map to consecutive code points from a base. For example,
// SDL_SCANCODE_C is two past A and gives 0xFF21 + 2 = 0xFF23. The digit 0 lies outside that range,
// and it and every key not in the switch give 0.
std::uint32_t keyGlyph(std::uint32_t scancode) {
  if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) return 0xFF21 + (scancode - SDL_SCANCODE_A);
  if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9) return 0xFF11 + (scancode - SDL_SCANCODE_1);
  switch (scancode) {
    case SDL_SCANCODE_RETURN:
      return 0x242E;
    case SDL_SCANCODE_RIGHT:
      return 0x23F5;
    case SDL_SCANCODE_LEFT:
      return 0x23F4;
    case SDL_SCANCODE_DOWN:
      return 0x23F7;
    case SDL_SCANCODE_UP:
      return 0x23F6;
    case SDL_SCANCODE_RSHIFT:
      return 0x2450;
    default:
      return 0;
  }
}

// A negative gamepadButton marks a row driven by an axis; only the two trigger axes have glyphs,
// taken from the family record.
std::uint32_t gamepadGlyph(const GamepadBinding& row, int sdlType) {
  const FamilyRecord& record = recordForType(sdlType);
  if (row.gamepadButton < 0) {
    switch (row.gamepadAxis) {
      case SDL_GAMEPAD_AXIS_LEFT_TRIGGER:
        return record.l2;
      case SDL_GAMEPAD_AXIS_RIGHT_TRIGGER:
        return record.r2;
      default:
        return 0;
    }
  }
  // Buttons not handled here fall to the label SDL gives that button for this controller type, so
  // the same physical button can show different glyphs on different controller types.
  switch (row.gamepadButton) {
    case SDL_GAMEPAD_BUTTON_BACK:
      return record.select;
    case SDL_GAMEPAD_BUTTON_START:
      return record.start;
    case SDL_GAMEPAD_BUTTON_LEFT_SHOULDER:
      return record.l1;
    case SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER:
      return record.r1;
    case SDL_GAMEPAD_BUTTON_DPAD_UP:
      return kDpadUp;
    case SDL_GAMEPAD_BUTTON_DPAD_DOWN:
      return kDpadDown;
    case SDL_GAMEPAD_BUTTON_DPAD_LEFT:
      return kDpadLeft;
    case SDL_GAMEPAD_BUTTON_DPAD_RIGHT:
      return kDpadRight;
    case SDL_GAMEPAD_BUTTON_LEFT_STICK:
      return kLeftStickPress;
    case SDL_GAMEPAD_BUTTON_RIGHT_STICK:
      return kRightStickPress;
    default:
      return labelGlyph(SDL_GetGamepadButtonLabelForType(static_cast<SDL_GamepadType>(sdlType),
                                                         static_cast<SDL_GamepadButton>(row.gamepadButton)));
  }
}

// Red sits in the low byte with green and blue above it, and bit 24 is always set, so even black
// differs from 0, the no-colour answer. For example, (92, 184, 60) packs to 0x013CB85C.
std::uint32_t packedColour(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  return 0x01000000u | red | (green << 8) | (blue << 16);
}

}  // namespace

const char* padFamilyName(PadFamily family) {
  switch (family) {
    case PadFamily::kXbox:
      return "xbox";
    case PadFamily::kPlayStation:
      return "playstation";
    case PadFamily::kNintendo:
      return "nintendo";
    default:
      return "keyboard";
  }
}

// A mask with no bits or several bits gives 0 at once; 0x0030, for example, has two. The current
// family then picks the keyboard or the gamepad binding table.
std::uint32_t GlyphSet::glyph(std::uint16_t button) const {
  if (!std::has_single_bit(button)) return 0;
  if (family_ == PadFamily::kKeyboard) {
    const std::optional<KeyboardBinding> row = keyboardBindingFor(button);
    return row ? keyGlyph(row->scancode) : 0;
  }
  const std::optional<GamepadBinding> row = gamepadBindingFor(button);
  return row ? gamepadGlyph(*row, sdlType_) : 0;
}

// Only Xbox-family buttons get a colour. Trigger rows (negative gamepadButton) and buttons whose
// SDL label is not A, B, X or Y give 0.
std::uint32_t GlyphSet::faceColour(std::uint16_t button) const {
  if (family_ != PadFamily::kXbox || !std::has_single_bit(button)) return 0;
  const std::optional<GamepadBinding> row = gamepadBindingFor(button);
  if (!row || row->gamepadButton < 0) return 0;
  switch (SDL_GetGamepadButtonLabelForType(static_cast<SDL_GamepadType>(sdlType_),
                                           static_cast<SDL_GamepadButton>(row->gamepadButton))) {
    case SDL_GAMEPAD_BUTTON_LABEL_A:
      return packedColour(92, 184, 60);
    case SDL_GAMEPAD_BUTTON_LABEL_B:
      return packedColour(224, 60, 50);
    case SDL_GAMEPAD_BUTTON_LABEL_X:
      return packedColour(46, 110, 224);
    case SDL_GAMEPAD_BUTTON_LABEL_Y:
      return packedColour(240, 192, 30);
    default:
      return 0;
  }
}

// Keeps the last gamepad type, so only the family changes.
void GlyphSet::noteKeyboard() { setFamily(PadFamily::kKeyboard, sdlType_); }

// The family comes from the type's record, so every unlisted type counts as the Xbox family.
void GlyphSet::noteGamepad(int sdlType) { setFamily(static_cast<PadFamily>(recordForType(sdlType).family), sdlType); }

// Returns early when nothing changed, so a steady stream of key or button events neither bumps the
// generation nor logs.
void GlyphSet::setFamily(PadFamily family, int sdlType) {
  if (family == family_ && sdlType == sdlType_) return;
  family_ = family;
  sdlType_ = sdlType;
  ++generation_;
  quorin::info("input", "button prompts show the {} glyphs", padFamilyName(family));
}

}  // namespace psx::input
