#pragma once

struct GPU_State;
struct TriVertex;

// The texture-coordinate adjustment every textured polygon command applies to
// the three vertices it is about to rasterize: a triangle exactly one row
// tall whose v is constant along x and falls downwards gets the v of its
// lower row set to the upper row's v minus 1. Only v changes; count is the
// calling command's vertex count and does not change the result.
void Calc_UVOffsets_Adjust_Verts(GPU_State& gpu, TriVertex* vertices, int count);
