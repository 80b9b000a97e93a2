#pragma once

class Core;

namespace zolte {

// The guest values that move between two logic frames of one title.
// Stand-in: no title describes its motion yet.
struct DrawMotionFacts {};

// The motion tracks, rules and sources an in-between frame blends.
// Stand-in: it blends nothing.
class DrawMotion {
 public:
  DrawMotion(Core&, const DrawMotionFacts&) {}
};

}  // namespace zolte
