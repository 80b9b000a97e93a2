#pragma once
#include <cstdint>

namespace msdf {

struct Shape;

// Gives every edge a colour so that the two edges meeting at a corner (a
// turn sharper than `angleThreshold` radians from straight on) share only
// one channel, which keeps the corner sharp in the field; smooth contours
// stay white. The seed picks among the equally good colourings.
void colourEdges(Shape& shape, double angleThreshold, std::uint64_t seed);

}  // namespace msdf
