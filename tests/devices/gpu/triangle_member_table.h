#pragma once
#include <string>
#include <vector>

#include "devices/gpu/triangle.h"
#include "tests/devices/gpu/triangle_reference.h"

// Every member of the triangle families with its letters, built from the
// templates by enumerating the letters, so a test can walk all of them.
struct TriangleMemberEntry {
  triangle_reference::Mode mode;
  std::string suffix;  // g1_t1_BMavg_TM1_MO2_ME1
  GPU_UntexturedTriangleFn untextured = nullptr;
  GPU_TexturedTriangleFn textured = nullptr;
  GPU_FlatSpanFn flatSpan = nullptr;
  GPU_GouraudSpanFn gouraudSpan = nullptr;
  GPU_TexturedSpanFn texturedSpan = nullptr;
};

const std::vector<TriangleMemberEntry>& triangleMembers();

// Draws a triangle with whichever member the entry holds.
void drawWithMember(const TriangleMemberEntry& member, GPU_State& gpu, TriVertex* vertices, bool perspective);
