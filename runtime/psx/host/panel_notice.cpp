#include "runtime/psx/host/panel_notice.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "bug_report/form.h"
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

std::string noticeMarkup(std::string_view name, psx::present::PixelSize size) {
  const float byHeight = kNameOfHeight * static_cast<float>(size.height);
  const float byWidth = kNameOfWidth * static_cast<float>(size.width);
  const float nameSize = std::max(kSmallestType, std::min(byHeight, byWidth));
  const float lineSize = std::max(kSmallestType, nameSize * kLineOfName);
  // A glyph may reach a little past its advance: the words keep off the sides.
  const float side = std::max(kLeastSide, kSideOfWidth * static_cast<float>(size.width));
  return fmt::format(
      "<rml><head><style>"
      "body {{ display: flex; flex-direction: column; justify-content: center; width: 100%; height: 100%; "
      "font-family: Fira Sans; color: #e9edf5; text-align: center; }}"
      "div {{ display: block; margin-left: {:.0f}px; margin-right: {:.0f}px; }}"
      "#name {{ font-weight: bold; font-size: {:.0f}px; margin-bottom: {:.0f}px; }}"
      ".line {{ font-size: {:.0f}px; color: #c4cbd9; }}"
      "</style></head><body><div id=\"name\">{}</div><div class=\"line\">{}</div><div class=\"line\">{}</div>"
      "</body></rml>",
      side, side, nameSize, lineSize * kGapOfLine, lineSize, bug_report::escapeRml(name), bug_report::escapeRml(kCouldNotRun),
      bug_report::escapeRml(kTryAgain));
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

std::optional<LogoImage> drawPanelNotice(veneer::Engine& engine, std::string_view name, psx::present::PixelSize size,
                                         std::string& error) {
  if (size.width <= 0 || size.height <= 0) {
    error = fmt::format("a {}x{} notice has no room for words", size.width, size.height);
    return std::nullopt;
  }
  veneer::software::SoftwareRenderer renderer({size.width, size.height});
  veneer::Context* context = engine.createContext(kContextName, {size.width, size.height}, &renderer, error);
  if (context == nullptr) return std::nullopt;
  veneer::ElementDocument* document = context->loadDocumentFromMemory(noticeMarkup(name, size), "picker_notice.rml", error);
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
