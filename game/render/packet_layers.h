#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "runtime/psx/present/crop_ui_layers.h"
#include "runtime/psx/present/outline_text.h"

class Core;
namespace psx::present {
struct EmitMemory;
}

namespace zolte {

// Which primitives of a frame are user interface and which are text glyphs
// of which font: only the game's draw code knows, so the native and guest
// draw code report them while the frame is built. They are sealed when the
// game flattens its depth bins, and presentation asks the sealed frame.
class PacketLayers final : public psx::present::CropUiLayers, public psx::present::OutlineGlyphs {
 public:
  static constexpr std::uint8_t kFonts = 4;

  // Main-RAM offsets of primitives: those collected for the frame being
  // built (any order, repeats allowed) and those of the last sealed frame
  // (ascending).
  struct Layer {
    std::vector<std::uint32_t> pending;
    std::vector<std::uint32_t> sealed;

    // Collects first .. last by following each primitive's link. False, with
    // nothing collected, for a chain that ends or loops before it reaches
    // last.
    bool link(const psx::present::EmitMemory& emit, std::uint32_t first, std::uint32_t last);
    // A second flatten of one frame adds to what the first sealed.
    void flatten(bool second);
  };

  // Collected only while the presented picture crops, when the UI must be
  // told from the picture.
  void linked(Core& core, std::uint32_t primitive);
  void linkedChain(Core& core, const psx::present::EmitMemory& emit, std::uint32_t first, std::uint32_t last);
  void linkedGlyphs(const psx::present::EmitMemory& emit, std::uint32_t first, std::uint32_t last);
  // A font past the last is a broken contract.
  void linkedGlyph(std::uint32_t primitive, std::uint8_t font);

  // The next flatten seals the same frame a second time.
  void secondPass() { second_ = true; }
  void flattened(bool wholeFrame);

  bool uiPacket(std::uint32_t primitive, std::uint32_t share) const override;
  std::optional<std::uint8_t> glyphFont(std::uint32_t primitive) const override;

  const Layer& ui() const { return ui_; }
  const Layer& glyphs(std::uint8_t font) const { return glyphs_.at(font); }

 private:
  void collect(Layer& layer, const psx::present::EmitMemory& emit, std::uint32_t first, std::uint32_t last);

  Layer ui_;
  std::array<Layer, kFonts> glyphs_;
  bool wholeFrame_ = false;
  bool second_ = false;
  bool refusalReported_ = false;
};

}  // namespace zolte
