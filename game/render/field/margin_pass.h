#pragma once
#include <cstdint>

#include "game/core/boot_prefix_frame_driver.h"
#include "game/core/draw_section.h"

class Core;

namespace zolte::guest_mobile_drawer {

struct Image;

// One widescreen margin pass of the mobile drawer: the walk restricted to
// the margin's mobiles, then the game's drawer over that list (and, in the
// drawn frame's pass, the deferred and shadow drawers) inside a redraw
// sandbox, writing into the idle packet pool. Only those packets, the
// depth bins and the links into them survive the sandbox.
class MarginPass {
 public:
  // `chained`: a pass inside an in-between redraw, which appends after the
  // previous pass in the same pool and draws no deferred mobiles or shadows.
  MarginPass(Core& core, const Image& image, bool chained, const guest_terrain::MarginSectors& sectors,
             BootPrefixFrameDriver::MarginPackets& remembered, DrawSection::Pool idle)
      : core_(core), image_(image), chained_(chained), sectors_(sectors), remembered_(remembered), idle_(idle) {}

  void draw();

 private:
  // The end of the packets kept, or `from` when the pass was dropped.
  std::uint32_t run(std::uint32_t from, std::uint32_t limit);

  Core& core_;
  const Image& image_;
  bool chained_;
  const guest_terrain::MarginSectors& sectors_;
  BootPrefixFrameDriver::MarginPackets& remembered_;
  DrawSection::Pool idle_;
};

}  // namespace zolte::guest_mobile_drawer
