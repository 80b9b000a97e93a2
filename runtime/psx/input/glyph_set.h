#pragma once
#include <cstdint>

// How a PSX button is shown in prompts: as the key that drives it, or as the
// matching control of the kind of controller the player used last.
namespace psx::input {

enum class PadFamily : std::uint8_t { kKeyboard = 0, kXbox = 1, kPlayStation = 2, kNintendo = 3 };

// "keyboard", "xbox", "playstation" or "nintendo"; values above 3 read "keyboard".
const char* padFamilyName(PadFamily family);

class GlyphSet {
 public:
  // The code point of the button-prompt font for one PSX button bit, or 0
  // (not exactly one bit, no binding, no glyph).
  std::uint32_t glyph(std::uint16_t button) const;
  // A face button's conventional colour on the Xbox family, packed as red in
  // the low byte, then green, then blue, with 0x01000000 marking a colour;
  // 0 for every other family and button.
  std::uint32_t faceColour(std::uint16_t button) const;

  void noteKeyboard();
  void noteGamepad(int sdlType);
  // Stores both and moves the generation when either differs.
  void setFamily(PadFamily family, int sdlType);

  PadFamily family() const { return family_; }
  int sdlType() const { return sdlType_; }
  // Readers compare it with the one they built their prompts for.
  std::uint32_t generation() const { return generation_; }

 private:
  PadFamily family_ = PadFamily::kKeyboard;
  std::int32_t sdlType_ = 0;
  std::uint32_t generation_ = 0;
};

}  // namespace psx::input
