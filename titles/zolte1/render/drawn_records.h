#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "game/render/mobile_record.h"

class Core;

namespace zolte1::actors {

// The HUD models, text glyphs and menu cursor the game rebuilds every frame,
// each given a name that stays the same between a frame draw and the redraws
// of its in-between frames (which builder call site, which occurrence of it,
// which fill within that call, and who filled it), so a redraw can blend a
// rebuilt record with the copy of the same name from the frame draw.
class DrawnRecords {
 public:
  enum class Draw : std::uint32_t { Frame = 0, Replay = 1 };

  struct Name {
    std::uint32_t caller = 0;      // return address of the fill's caller
    std::uint32_t site = 0;        // return address of the active builder call; 0 outside builders
    std::uint32_t occurrence = 0;  // earlier entries of that site (or earlier such fills) in this draw
    std::uint32_t sequence = 0;    // earlier named fills within the same builder call

    bool operator==(const Name&) const = default;
  };

  struct Fill {
    std::uint32_t destination = 0;
    std::uint32_t bytes = 0;
    std::uint32_t caller = 0;
  };

  // The state a builder override hands back when its call ends.
  struct Builder {
    std::uint32_t site = 0;
    std::uint32_t occurrence = 0;
    std::uint32_t sequence = 0;
  };

  // The word holding the game's current draw-queue slot.
  static constexpr std::uint32_t kQueueSlot = 0x80075710;
  // A draw names far fewer records than this; past it a runaway guest draw
  // goes unnamed instead of growing the log.
  static constexpr std::size_t kCapacity = 4096;

  void beginDraw(Draw draw);
  Builder enterBuilder(std::uint32_t site);
  void leaveBuilder(const Builder& state);
  void filled(Core& core, const Fill& fill);
  // The name of the latest fill of the address in this draw.
  std::optional<Name> nameOf(std::uint32_t address) const;
  // Saves the queued record during a frame draw; during a redraw blends it
  // with the saved copy of the same name and answers the angles' fraction
  // word.
  std::optional<std::uint32_t> queued(Core& core, std::uint32_t record);

 private:
  Builder active_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> builders_;
  std::vector<std::pair<std::uint32_t, Name>> fills_;
  std::vector<std::pair<Name, zolte::mobile_record::Record>> saved_;
  bool overflowLogged_ = false;
};

}  // namespace zolte1::actors
