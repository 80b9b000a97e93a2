#include "runtime/psx/host/panel_notice.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "bug_report/form.h"
#include "runtime/psx/input/pad_bindings.h"
#include "runtime/ui/menu_readouts.h"
#include "runtime/ui/rml_ui_library.h"
#include "veneer/context.h"
#include "veneer/element_document.h"
#include "veneer/engine.h"
#include "veneer/software/software_renderer.h"

namespace psx::host {
namespace {

constexpr std::string_view kContextName = "picker_notice";

// The name's size follows the band's height, and its width in a narrow
// panel; the line is set smaller under it.
constexpr float kNameOfHeight = 0.17f;
constexpr float kNameOfWidth = 0.12f;
constexpr float kLineOfName = 0.62f;
// Between the name and the line, of the line's size.
constexpr float kGapOfLine = 0.6f;
constexpr float kSmallestType = 9.0f;
constexpr float kSideOfWidth = 0.02f;
constexpr float kLeastSide = 2.0f;

// The sentence naming the key that tries again; a prompt-font glyph is set
// in that font, as the menu's footer sets it.
std::string tryAgainMarkup(const psx::ui::PromptFace& key) {
  const std::string text = bug_report::escapeRml(key.text);
  return fmt::format("{}{}{}", bug_report::escapeRml(kTryAgainBefore),
                     key.fromPromptFont ? fmt::format("<span class=\"glyph\">{}</span>", text) : text,
                     bug_report::escapeRml(kTryAgainAfter));
}

std::string noticeMarkup(std::string_view name, const psx::ui::PromptFace* tryAgain, psx::present::PixelSize size) {
  const float byHeight = kNameOfHeight * static_cast<float>(size.height);
  const float byWidth = kNameOfWidth * static_cast<float>(size.width);
  const float nameSize = std::max(kSmallestType, std::min(byHeight, byWidth));
  const float lineSize = std::max(kSmallestType, nameSize * kLineOfName);
  // A glyph may reach a little past its advance: the words keep off the sides.
  const float side = std::max(kLeastSide, kSideOfWidth * static_cast<float>(size.width));
  const std::string lines =
      tryAgain == nullptr ? std::string()
                          : fmt::format("<div class=\"line\">{}</div><div class=\"line\">{}</div>",
                                        bug_report::escapeRml(kCouldNotRun), tryAgainMarkup(*tryAgain));
  return fmt::format(
      "<rml><head><style>"
      "body {{ display: flex; flex-direction: column; justify-content: center; width: 100%; height: 100%; "
      "font-family: Fira Sans; color: #e9edf5; text-align: center; }}"
      "div {{ display: block; margin-left: {:.0f}px; margin-right: {:.0f}px; }}"
      "#name {{ font-weight: bold; font-size: {:.0f}px; margin-bottom: {:.0f}px; }}"
      ".line {{ font-size: {:.0f}px; color: #c4cbd9; }}"
      ".glyph {{ font-family: {}; font-weight: normal; }}"
      "</style></head><body><div id=\"name\">{}</div>{}</body></rml>",
      side, side, nameSize, lineSize * kGapOfLine, lineSize, psx::ui::RmlUiLibrary::kPromptFontFamily,
      bug_report::escapeRml(name), lines);
}

// The renderer's premultiplied ARGB words as straight RGBA bytes.
std::vector<std::uint8_t> straightRgba(std::span<const std::uint32_t> argb) {
  std::vector<std::uint8_t> rgba;
  rgba.reserve(argb.size() * 4);
  for (const std::uint32_t word : argb) {
    const std::uint32_t alpha = word >> 24;
    const auto channel = [&](int shift) -> std::uint8_t {
      if (alpha == 0) return 0;
      const std::uint32_t premultiplied = (word >> shift) & 0xFFu;
      return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (premultiplied * 255 + alpha / 2) / alpha));
    };
    rgba.push_back(channel(16));
    rgba.push_back(channel(8));
    rgba.push_back(channel(0));
    rgba.push_back(static_cast<std::uint8_t>(alpha));
  }
  return rgba;
}

}  // namespace

psx::ui::PromptFace tryAgainPrompt(const psx::input::GlyphSet& glyphs, bool promptFont) {
  return psx::ui::menu_prompt(glyphs, psx::input::kPadCross, promptFont);
}

std::optional<LogoImage> drawPanelNotice(veneer::Engine& engine, std::string_view name,
                                         const psx::ui::PromptFace* tryAgain, psx::present::PixelSize size,
                                         std::string& error) {
  if (size.width <= 0 || size.height <= 0) {
    error = fmt::format("a {}x{} notice has no room for words", size.width, size.height);
    return std::nullopt;
  }
  veneer::software::SoftwareRenderer renderer({size.width, size.height});
  veneer::Context* context = engine.createContext(kContextName, {size.width, size.height}, &renderer, error);
  if (context == nullptr) return std::nullopt;
  veneer::ElementDocument* document =
      context->loadDocumentFromMemory(noticeMarkup(name, tryAgain, size), "picker_notice.rml", error);
  const bool loaded = document != nullptr;
  if (loaded) {
    document->show(veneer::ModalFlag::None, veneer::FocusFlag::None);
    context->update();
    renderer.clear({0, 0, 0, 0});
    context->render();
  }
  // The context's glyph pages are textures of this renderer: it goes first.
  engine.removeContext(kContextName);
  if (!loaded) return std::nullopt;
  return LogoImage{size.width, size.height, straightRgba(renderer.pixels())};
}

}  // namespace psx::host
