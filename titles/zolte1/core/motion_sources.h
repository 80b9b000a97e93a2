#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "game/core/table_slide.h"
#include "runtime/psx/present/motion_track.h"

class Core;

// The first title's hand-written motions: guest values that are not simple
// table records. The fades and the guardian shrink write nothing
// themselves; the draw section asks them for blended values and hands
// those to the game's own routines.
namespace zolte1 {

class ScreenFade final : public psx::present::MotionSource {
 public:
  std::string_view name() const override { return "screen fade"; }
  void sample(Core& core) override;
  psx::present::MotionCount write(psx::present::GuestRedraw& redraw, float t) const override;
  // The fade level to draw, scaled as the fade routine takes it; nothing
  // when there is no fade.
  std::optional<std::uint32_t> level(Core& core, std::optional<float> t) const;

 private:
  struct Value {
    std::uint32_t key = 0;
    std::uint32_t level = 0;
  };
  static std::optional<Value> read(Core& core);

  std::optional<Value> previous_;
  std::optional<Value> current_;
};

// Ticks counted by the guest while a value runs down; both samples kept.
class TickSource : public psx::present::MotionSource {
 public:
  void sample(Core& core) override;
  psx::present::MotionCount write(psx::present::GuestRedraw& redraw, float t) const override;

 protected:
  virtual std::optional<std::uint32_t> ticks(Core& core) const = 0;

  std::optional<std::uint32_t> previous_;
  std::optional<std::uint32_t> current_;
};

// The level exit's fade to fog.
class ExitFade final : public TickSource {
 public:
  std::string_view name() const override { return "exit fade"; }
  // 4096 at the exit's start, 128 less per tick; only between two samples.
  std::optional<std::int32_t> progress(std::optional<float> t) const;

 private:
  std::optional<std::uint32_t> ticks(Core& core) const override;
};

// The defeated guardian shrinking and turning away.
class GuardianShrink final : public TickSource {
 public:
  std::string_view name() const override { return "guardian shrink"; }
  // Scales (and past eight ticks turns) the guardian's matrix in place of
  // the guest's own step.
  void scale(Core& core, psx::present::GuestRedraw& redraw, std::optional<float> t) const;

 private:
  std::optional<std::uint32_t> ticks(Core& core) const override;
};

// The scrolling textures (water, lava): each node's 7-bit scroll value
// moves texture rows of its header and vertex block.
class TextureScroll final : public psx::present::MotionSource {
 public:
  static constexpr std::uint32_t kHeaderWords = 4;
  static constexpr std::uint32_t kBlockWords = 42;

  struct Node {
    std::uint32_t address = 0;
    std::uint32_t index = 0;
    std::uint32_t scroll = 0;
    std::uint32_t header = 0;
    std::uint32_t block = 0;
    std::uint32_t headerWords[kHeaderWords] = {};
    std::uint32_t blockWords[kBlockWords] = {};
  };

  std::string_view name() const override { return "texture scroll"; }
  void sample(Core& core) override;
  psx::present::MotionCount write(psx::present::GuestRedraw& redraw, float t) const override;

 private:
  std::vector<Node> previous_;
  std::vector<Node> current_;
  bool listFaultLogged_ = false;
};

// The title screen's sliding element.
class TitleSlide final : public zolte::TableSlide {
 public:
  std::string_view name() const override { return "title slide"; }
  std::optional<Entry> entryOf(Core& core) const override;
};

}  // namespace zolte1
