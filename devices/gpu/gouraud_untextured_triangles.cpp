// Gouraud untextured triangles: three colour planes, dithered on request.
#include "devices/gpu/triangle_setup.h"
#include "devices/gpu/triangle_spans.h"

// Explicit instantiation definitions emit each member's code in this file: the five blends, each
// with last argument 0 and 1, ten members in all.
template struct GPU_Triangle<1, 0, GPU_Blend::opaque, 0, 0, 0>;
template struct GPU_Triangle<1, 0, GPU_Blend::opaque, 0, 0, 1>;
template struct GPU_Triangle<1, 0, GPU_Blend::avg, 0, 0, 0>;
template struct GPU_Triangle<1, 0, GPU_Blend::avg, 0, 0, 1>;
template struct GPU_Triangle<1, 0, GPU_Blend::add, 0, 0, 0>;
template struct GPU_Triangle<1, 0, GPU_Blend::add, 0, 0, 1>;
// sub: per channel VRAM minus new, floored at 0.
template struct GPU_Triangle<1, 0, GPU_Blend::sub, 0, 0, 0>;
template struct GPU_Triangle<1, 0, GPU_Blend::sub, 0, 0, 1>;
template struct GPU_Triangle<1, 0, GPU_Blend::addq, 0, 0, 0>;
template struct GPU_Triangle<1, 0, GPU_Blend::addq, 0, 0, 1>;
