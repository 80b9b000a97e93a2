#pragma once
#include <cstdint>
#include <vector>

namespace psx::present {

// The machine's depth-test marks: the primitives whose vertices a marked
// draw routine placed (their placing key is its address) are drawn on the
// host with a depth test, so that overlapping models sort by distance.
struct DepthTest {
  struct Mark {
    std::uint32_t pc = 0;
    // 1 drawn without a test but writing its depth, 2 tested and stencilled
    // by model, anything else tested.
    std::uint8_t kind = 0;
    float value = 0;  // depth bias
    std::uint32_t reserved = 0;
  };

  const Mark* find(std::uint32_t pc) const {
    for (const Mark& mark : marks) {
      if (mark.pc == pc) return &mark;
    }
    return nullptr;
  }

  // Adds the mark unless the routine at its pc has one already, so that a
  // registration run twice keeps one.
  void markOnce(const Mark& mark) {
    if (find(mark.pc) == nullptr) marks.push_back(mark);
  }

  bool marksAny() const { return !marks.empty(); }

  std::vector<Mark> marks;
};

}  // namespace psx::present
