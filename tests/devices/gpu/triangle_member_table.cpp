/*
 * Builds, once, a table of every triangle member. allModes lists the mode tuples in a fixed nested
 * order. entry instantiates GPU_Triangle for one tuple and stores its name suffix and its
 * DrawTriangle and DrawSpan pointers in the slots that match its texturing and shading. build
 * expands entry over every index, and drawWithMember calls whichever triangle pointer the entry
 * holds.
 */
#include "tests/devices/gpu/triangle_member_table.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "devices/gpu/draw_command_rows.h"

namespace {

// 10 untextured members per shading (TM0 MO0 only) and 60 textured ones.
constexpr std::size_t kMemberCount = 140;

// The loops nest g, t, blend, tm, mo, me, with me varying fastest. Indices 0–9 are therefore g0
// untextured, 10–69 g0 textured, 70–79 g1 untextured and 80–139 g1 textured.
constexpr std::array<triangle_reference::Mode, kMemberCount> allModes() {
  std::array<triangle_reference::Mode, kMemberCount> modes{};
  std::size_t n = 0;
  for (int g = 0; g < 2; ++g) {
    for (int t = 0; t < 2; ++t) {
      for (int blend = 0; blend < 5; ++blend) {
        for (int tm = 0; tm < 2; ++tm) {
          for (int mo = 0; mo < 3; ++mo) {
            for (int me = 0; me < 2; ++me) {
              if (!t && (tm || mo)) continue;
              modes[n++] = {g, t, blend, tm, mo, me};
            }
          }
        }
      }
    }
  }
  return modes;
}
constexpr auto kModes = allModes();

template <std::size_t I>
TriangleMemberEntry entry() {
  constexpr triangle_reference::Mode m = kModes[I];
  using Member = GPU_Triangle<m.g, m.t, static_cast<GPU_Blend>(m.blend), m.tm, m.mo, m.me>;
  TriangleMemberEntry e;
  e.mode = m;
  e.suffix = fmt::format("g{}_t{}_BM{}_TM{}_MO{}_ME{}", m.g, m.t, kGpuBlendNames[m.blend], m.tm, m.mo, m.me);
  // if constexpr leaves the other branches uninstantiated, so each member's pointers go only to
  // fields whose function type matches them.
  if constexpr (m.t == 1) {
    e.textured = &Member::DrawTriangle;
    e.texturedSpan = &Member::DrawSpan;
  } else if constexpr (m.g == 1) {
    e.untextured = &Member::DrawTriangle;
    e.gouraudSpan = &Member::DrawSpan;
  } else {
    e.untextured = &Member::DrawTriangle;
    e.flatSpan = &Member::DrawSpan;
  }
  return e;
}

template <std::size_t... I>
std::vector<TriangleMemberEntry> build(std::index_sequence<I...>) {
  // The table's index equals the mode's index in kModes, which the tests use as their parameter.
  return {entry<I>()...};
}

}  // namespace

const std::vector<TriangleMemberEntry>& triangleMembers() {
  static const std::vector<TriangleMemberEntry> members = build(std::make_index_sequence<kMemberCount>());
  return members;
}

void drawWithMember(const TriangleMemberEntry& member, GPU_State& gpu, TriVertex* vertices, bool perspective) {
  if (member.textured) {
    member.textured(gpu, vertices, perspective);
  } else {
    member.untextured(gpu, vertices);
  }
}
