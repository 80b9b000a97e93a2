/*
 * A scalar model of triangle drawing that the members are compared against. capture copies the
 * GPU_State fields the draw reads into a Machine. drawTriangle sorts the vertices by y, builds
 * fixed-point attribute planes anchored at the leftmost vertex and walks each half's lines away
 * from the anchor. span clips, charges draw time, interpolates and fetches texels through the
 * cache model, and plot blends into VRAM. Only the Machine is changed.
 */
#include "tests/devices/gpu/triangle_reference.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace triangle_reference {

namespace {

constexpr int kDither[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

// Keeps the low 32 bits of value, read as signed, so results wrap the way 32-bit registers do.
std::int32_t wrap32(std::int64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }
// a + b * c in unsigned arithmetic, wrapping modulo 2^64 instead of overflowing.
std::int64_t wrap64(std::int64_t a, std::int64_t b, std::int64_t c) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) +
                                   static_cast<std::uint64_t>(b) * static_cast<std::uint64_t>(c));
}
// Sign-extends the low 11 bits: 1030 becomes -1018, 2050 becomes 2 and -1 stays -1.
std::int32_t low11(std::int32_t value) {
  const std::int32_t low = value & 0x7FF;
  return low >= 1024 ? low - 2048 : low;
}
// Rounds toward minus infinity for positive b: floorDiv(-3, 8) is -1, where -3 / 8 is 0.
int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// One attribute's plane: its value at column 0 of line 0 plus a half, and
// its truncated slopes.
struct Plane {
  std::uint32_t origin = 0;
  std::int32_t dx = 0, dy = 0;
  // Unsigned arithmetic modulo 2^32, so negative positions and slopes wrap. Callers take the top 8
  // bits as the value.
  std::uint32_t at(std::int64_t x, std::int64_t y) const {
    return static_cast<std::uint32_t>(origin + static_cast<std::uint64_t>(x) * static_cast<std::uint32_t>(dx) +
                                      static_cast<std::uint64_t>(y) * static_cast<std::uint32_t>(dy));
  }
};

// Wraps the numerator to 32 bits, scales it by 4096 with a wrap, divides by area truncating toward
// zero, then scales by 4096 again. Numerator 1 over area 2 gives 2048 * 4096, half a unit in the
// 24-bit fraction. area must be nonzero.
std::int32_t slope(std::int64_t numerator, std::int32_t area) {
  const std::int32_t scaled = wrap32(static_cast<std::int64_t>(wrap32(numerator)) * 4096);
  return wrap32((static_cast<std::int64_t>(scaled) / area) * 4096);
}

// dx / dy in 32.32, the magnitude rounded up.
std::int64_t edgeStep(std::int64_t dx, std::int64_t dy) {
  // dx 1, dy 3 gives (2^32 + 2) / 3, one above the truncated quotient; negative dx rounds away
  // from zero. dy must be positive.
  const std::int64_t magnitude = ((dx < 0 ? -dx : dx) * (std::int64_t{1} << 32) + dy - 1) / dy;
  return dx < 0 ? -magnitude : magnitude;
}
// x goes in the upper 32 bits with a fixed fraction below it; the caller's >> 32 takes the column.
std::int64_t edgeStart(std::int32_t x) { return static_cast<std::int64_t>(x) * (std::int64_t{1} << 32) + 0xFFFFF800; }

struct Persp {
  float dw_dx, dw_dy, duw_dx, duw_dy, dvw_dx, dvw_dy, u_min, u_max, v_min, v_max;
  float w, uw, vw;
};

bool perspectivePlanes(Persp& p, const TriVertex& A, const TriVertex& B, const TriVertex& C, const TriVertex& K) {
  const float area = (B.precise[0] - A.precise[0]) * (C.precise[1] - B.precise[1]) -
                     (C.precise[0] - B.precise[0]) * (B.precise[1] - A.precise[1]);
  if (std::fabs(area) < 0.000001f) return false;
  const float R = 1.0f / area;
  const TriVertex* abc[3] = {&A, &B, &C};
  float q[3], uq[3], vq[3];
  for (int i = 0; i < 3; ++i) {
    q[i] = 1.0f / abc[i]->precise[2];
    uq[i] = q[i] * static_cast<float>(abc[i]->u);
    vq[i] = q[i] * static_cast<float>(abc[i]->v);
  }
  const auto gx = [&](const float* f) {
    return ((f[1] - f[0]) * (C.precise[1] - B.precise[1]) - (f[2] - f[1]) * (B.precise[1] - A.precise[1])) * R;
  };
  const auto gy = [&](const float* f) {
    return ((B.precise[0] - A.precise[0]) * (f[2] - f[1]) - (C.precise[0] - B.precise[0]) * (f[1] - f[0])) * R;
  };
  p.dw_dx = gx(q);
  p.dw_dy = gy(q);
  p.duw_dx = gx(uq);
  p.duw_dy = gy(uq);
  p.dvw_dx = gx(vq);
  p.dvw_dy = gy(vq);
  p.u_min = static_cast<float>(std::min({A.u, B.u, C.u}));
  p.u_max = static_cast<float>(std::max({A.u, B.u, C.u}));
  p.v_min = static_cast<float>(std::min({A.v, B.v, C.v}));
  p.v_max = static_cast<float>(std::max({A.v, B.v, C.v}));
  const float qk = 1.0f / K.precise[2];
  p.w = qk - (p.dw_dx * K.precise[0] + p.dw_dy * K.precise[1]);
  p.uw = qk * static_cast<float>(K.u) - (p.duw_dx * K.precise[0] + p.duw_dy * K.precise[1]);
  p.vw = qk * static_cast<float>(K.v) - (p.dvw_dx * K.precise[0] + p.dvw_dy * K.precise[1]);
  return true;
}

int channel(std::uint32_t pixel, int c) { return static_cast<int>((pixel >> (5 * c)) & 31); }

// Only line & 511 and x from 0 to 1023 index VRAM; span keeps x in range. With me set,
// destinations with bit 15 are left alone. Blending applies to every untextured pixel but only to
// textured ones whose texel has bit 15, and only textured results keep that bit. Example of blend
// 1: destination 20 and source 11 give 15 in that channel.
void plot(Machine& m, const Mode& mode, std::int32_t x, std::int32_t line, std::uint32_t F, bool textured) {
  std::uint16_t& pixel = m.vram[static_cast<std::size_t>(line & 511) * 1024 + static_cast<std::size_t>(x)];
  const std::uint32_t B = pixel;
  if (mode.me && (B & 0x8000)) return;
  std::uint32_t out = F;
  if (mode.blend != 0 && (!textured || (F & 0x8000))) {
    out = textured ? 0x8000 : 0;
    for (int c = 0; c < 3; ++c) {
      const int b = channel(B, c), f = channel(F, c);
      int v = 0;
      switch (mode.blend) {
        case 1: v = (b + f) / 2; break;
        case 2: v = std::min(b + f, 31); break;
        case 3: v = std::max(b - f, 0); break;
        default: v = std::min(b + f / 4, 31); break;
      }
      out |= static_cast<std::uint32_t>(v) << (5 * c);
    }
  }
  pixel = static_cast<std::uint16_t>(out | (m.setMask ? 0x8000 : 0));
}

// Each set bit i of the window width replaces texel bit 3 + i with bit i of windowX, and the same
// holds for v. A cache miss costs 4 and loads four halfwords aligned to four. With mo 0, U 37
// reads halfword 9 from the line holding 8 to 11 and takes its bits 4 to 7 as the palette index.
std::uint16_t fetch(Machine& m, const Mode& mode, std::uint32_t tu, std::uint32_t tv) {
  for (int i = 0; i < 5; ++i) {
    if (m.windowW & (1u << i)) tu = (tu & ~(8u << i)) | ((m.windowX >> i & 1) << (3 + i));
    if (m.windowH & (1u << i)) tv = (tv & ~(8u << i)) | ((m.windowY >> i & 1) << (3 + i));
  }
  const std::uint32_t pageTexels = m.texMode == 0 ? m.pageX * 4 : m.texMode == 1 ? m.pageX * 2 : m.pageX;
  const std::uint32_t U = tu + pageTexels, V = tv + m.pageY;
  std::uint32_t halfword, line;
  switch (mode.mo) {
    case 0:
      halfword = U / 4;
      line = (V % 64) * 4 + (U / 16) % 4;
      break;
    case 1:
      halfword = U / 2;
      line = (V % 32) * 8 + (U / 8) % 8;
      break;
    default:
      halfword = U;
      line = (V % 32) * 8 + (U / 4) % 8;
      break;
  }
  const std::uint32_t first = (halfword % 1024) / 4 * 4;
  CacheLine& cached = m.cache[line];
  if (cached.tag != V * 1024 + first) {
    m.drawTime = wrap32(static_cast<std::int64_t>(m.drawTime) - 4);
    for (std::uint32_t k = 0; k < 4; ++k) cached.data[k] = m.vram[V * 1024 + first + k];
    cached.tag = V * 1024 + first;
  }
  const std::uint16_t h = cached.data[halfword % 4];
  switch (mode.mo) {
    case 0: return m.clut[(h >> (4 * (U % 4))) & 15];
    case 1: return m.clut[(h >> (8 * (U % 2))) & 255];
    default: return h;
  }
}

struct Triangle {
  Mode mode;
  Plane u, v, colour[3];
  bool perspective;
  Persp persp;
};

void span(Machine& m, const Triangle& t, std::int32_t line, std::int32_t xStart, std::int32_t xEnd) {
  // Skips, at no cost, lines whose parity matches the field being shown when both bits of 0x24 are
  // set and drawing to the displayed field is off.
  if ((m.displayMode & 0x24) == 0x24 && !m.drawToDisplayed && (((m.displayTop + m.readoutField) ^ line) & 1) == 0) {
    return;
  }
  // Only the drawn column wraps to 11 bits; interp keeps the unwrapped start, so attributes follow
  // the triangle's own coordinates. Left clipping moves both by the same amount.
  std::int64_t x = low11(xStart), w = static_cast<std::int64_t>(xEnd) - xStart, interp = xStart;
  if (x < m.clipX0) {
    w -= m.clipX0 - x;
    interp += m.clipX0 - x;
    x = m.clipX0;
  }
  w = std::min<std::int64_t>(w, m.clipX1 + 1 - x);
  if (w <= 0) return;
  const Mode& mode = t.mode;
  std::int64_t charge = 2 * w;
  // Flat untextured rows cost 1 a pixel, or 1.5 rounded up with blending or the mask check (5
  // pixels cost 8). Every other row costs 2 a pixel.
  if (mode.g == 0 && mode.t == 0) charge = mode.blend == 0 && !mode.me ? w : w + (w + 1) / 2;
  m.drawTime = wrap32(static_cast<std::int64_t>(m.drawTime) - charge);

  float W = 0, UW = 0, VW = 0;
  // The perspective sums start at the clipped first column and step once a pixel, transparent
  // texels included.
  if (t.perspective) {
    const float X = static_cast<float>(interp), Y = static_cast<float>(line);
    W = t.persp.w + (X * t.persp.dw_dx + Y * t.persp.dw_dy);
    UW = t.persp.uw + (X * t.persp.duw_dx + Y * t.persp.duw_dy);
    VW = t.persp.vw + (X * t.persp.dvw_dx + Y * t.persp.dvw_dy);
  }
  for (std::int64_t i = 0; i < w; ++i) {
    const auto column = static_cast<std::int32_t>(x + i);
    const std::int64_t at = interp + i;
    int c8[3];
    for (int c = 0; c < 3; ++c) c8[c] = static_cast<int>(t.colour[c].at(at, line) >> 24);
    const int offset = m.dither ? kDither[line & 3][column & 3] : 0;
    if (!mode.t) {
      std::uint32_t F = 0;
      for (int c = 0; c < 3; ++c) {
        // Flat untextured colour ignores dither: each 8-bit level is divided by 8.
        const int level = mode.g ? std::clamp(floorDiv(c8[c] + offset, 8), 0, 31) : c8[c] / 8;
        F |= static_cast<std::uint32_t>(level) << (5 * c);
      }
      plot(m, mode, column, line, F, false);
      continue;
    }
    std::uint32_t tu = t.u.at(at, line) >> 24, tv = t.v.at(at, line) >> 24;
    // A W at or below 1e-6 keeps the affine coordinates.
    if (t.perspective && W > 0.000001f) {
      const auto texel = [](float q, float low, float high) {
        q = std::clamp(q, low, high);
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(q)) & 0xFF;
      };
      const float inv = 1.0f / W;
      tu = texel(UW * inv + 0.5f, t.persp.u_min, t.persp.u_max);
      tv = texel(VW * inv + 0.5f, t.persp.v_min, t.persp.v_max);
    }
    W += t.persp.dw_dx;
    UW += t.persp.duw_dx;
    VW += t.persp.dvw_dx;
    const std::uint16_t texel = fetch(m, mode, tu, tv);
    // A zero texel draws nothing, but its cache miss has already been charged.
    if (texel == 0) continue;
    std::uint32_t F = texel;
    if (mode.tm) {
      F = texel & 0x8000;
      for (int c = 0; c < 3; ++c) {
        // The 5-bit texel channel times the 8-bit colour over 16, plus dither, divided by 8: texel
        // 16 with colour 128 stays 16.
        const int level = channel(texel, c) * c8[c] / 16;
        F |= static_cast<std::uint32_t>(std::clamp(floorDiv(level + offset, 8), 0, 31)) << (5 * c);
      }
    }
    plot(m, mode, column, line, F, true);
  }
}

}  // namespace

Machine capture(const GPU_State& gpu) {
  Machine m;
  m.vram.assign(gpu.GPURAM, gpu.GPURAM + 1024 * 512);
  for (int i = 0; i < 256; ++i) {
    std::memcpy(m.cache[i].data, gpu.TexCache[i].Data, sizeof m.cache[i].data);
    m.cache[i].tag = gpu.TexCache[i].Tag;
    m.clut[i] = gpu.CLUT_Cache[i];
  }
  m.drawTime = gpu.DrawTimeAvail;
  m.clipX0 = gpu.ClipX0;
  m.clipY0 = gpu.ClipY0;
  m.clipX1 = gpu.ClipX1;
  m.clipY1 = gpu.ClipY1;
  m.dither = gpu.dtd;
  m.drawToDisplayed = gpu.dfe;
  m.displayMode = gpu.DisplayMode;
  m.displayTop = gpu.DisplayFB_YStart;
  m.readoutField = gpu.field_ram_readout;
  m.setMask = gpu.MaskSetOR != 0;
  m.windowW = gpu.tww;
  m.windowH = gpu.twh;
  m.windowX = gpu.twx;
  m.windowY = gpu.twy;
  m.pageX = gpu.TexPageX;
  m.pageY = gpu.TexPageY;
  m.texMode = gpu.TexMode;
  return m;
}

void drawTriangle(Machine& m, const Mode& mode, const TriVertex (&vertices)[3], bool perspective) {
  const std::int32_t least = std::min({vertices[0].x, vertices[1].x, vertices[2].x});
  const bool at0 = vertices[0].x == least, at1 = vertices[1].x == least, at2 = vertices[2].x == least;
  // Anchor is the leftmost vertex. A tie of vertices 0 and 2 picks 0; any other tie picks the
  // higher index.
  const int anchor = at2 && (at1 || !at0) ? 2 : at1 ? 1 : 0;

  int order[3] = {0, 1, 2};
  std::stable_sort(order, order + 3, [&](int a, int b) { return vertices[a].y < vertices[b].y; });
  const TriVertex &A = vertices[order[0]], &B = vertices[order[1]], &C = vertices[order[2]];
  const TriVertex& K = vertices[anchor];
  const int k = static_cast<int>(std::find(order, order + 3, anchor) - order);
  // Flat and collinear triangles draw nothing and cost nothing.
  if (A.y == C.y) return;
  const std::int32_t area =
      wrap32(static_cast<std::int64_t>(B.x - A.x) * (C.y - B.y) - static_cast<std::int64_t>(C.x - B.x) * (B.y - A.y));
  if (area == 0) return;

  Triangle t{};
  t.mode = mode;
  const auto plane = [&](std::int32_t TriVertex::*field, bool carried) {
    Plane p;
    if (carried) {
      p.dx = slope(static_cast<std::int64_t>(B.*field - A.*field) * (C.y - B.y) -
                       static_cast<std::int64_t>(C.*field - B.*field) * (B.y - A.y),
                   area);
      p.dy = slope(static_cast<std::int64_t>(B.x - A.x) * (C.*field - B.*field) -
                       static_cast<std::int64_t>(C.x - B.x) * (B.*field - A.*field),
                   area);
    }
    // At K this gives K's value in the top 8 bits plus half a unit, modulo 2^32. Planes with
    // carried false have zero slopes and keep K's colour.
    p.origin = static_cast<std::uint32_t>(
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(K.*field)) * (1u << 24) + 0x800000 -
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(K.x)) * static_cast<std::uint32_t>(p.dx) -
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(K.y)) * static_cast<std::uint32_t>(p.dy));
    return p;
  };
  t.u = plane(&TriVertex::u, true);
  t.v = plane(&TriVertex::v, true);
  t.colour[0] = plane(&TriVertex::r, mode.g == 1);
  t.colour[1] = plane(&TriVertex::g, mode.g == 1);
  t.colour[2] = plane(&TriVertex::b, mode.g == 1);
  t.perspective = mode.t && perspective && perspectivePlanes(t.persp, A, B, C, K);

  const std::int64_t longStep = edgeStep(C.x - A.x, C.y - A.y);
  const std::int64_t upperStep = B.y == A.y ? 0 : edgeStep(B.x - A.x, B.y - A.y);
  const std::int64_t lowerStep = C.y == B.y ? 0 : edgeStep(C.x - B.x, C.y - B.y);
  // Short edge on the right: with A at (0,0), B at (10,5) and C at (0,10), the upper step 2 * 2^32
  // exceeds the long step 0.
  const bool shortOnRight = B.y == A.y ? B.x > A.x : upperStep > longStep;

  // A half: the vertex it is walked away from, its other end, its short
  // edge's step.
  struct Half {
    const TriVertex* from;
    const TriVertex* to;
    std::int64_t shortStep;
  };
  Half halves[2];
  // An anchor on top walks down A to B, then B to C. Otherwise the half beside the anchor comes
  // first, then B up to A.
  if (k == 0) {
    halves[0] = {&A, &B, upperStep};
    halves[1] = {&B, &C, lowerStep};
  } else {
    halves[0] = k == 1 ? Half{&B, &C, lowerStep} : Half{&C, &B, lowerStep};
    halves[1] = {&B, &A, upperStep};
  }
  for (const Half& half : halves) {
    const bool up = half.to->y < half.from->y;
    // Upward walks start one line above from, so a shared line is drawn once and the last line is
    // never drawn: from 10 up to 4 draws 9 down to 4.
    const std::int32_t first = up ? half.from->y - 1 : half.from->y;
    const std::int32_t count = up ? half.from->y - half.to->y : half.to->y - half.from->y;
    for (std::int32_t n = 0; n < count; ++n) {
      const std::int32_t line = up ? first - n : first + n;
      const std::int32_t clip = low11(line);
      // Lines past the far clip edge end the half. Lines before the near edge each cost 2 and are
      // skipped.
      if (up ? clip < m.clipY0 : clip > m.clipY1) break;
      if (up ? clip > m.clipY1 : clip < m.clipY0) {
        m.drawTime = wrap32(static_cast<std::int64_t>(m.drawTime) - 2);
        continue;
      }
      // Both edges are evaluated directly at the line, wrapping modulo 2^64. The long edge always
      // runs from A.
      const std::int64_t shortEdge = wrap64(edgeStart(half.from->x), line - half.from->y, half.shortStep);
      const std::int64_t longEdge = wrap64(edgeStart(A.x), line - A.y, longStep);
      const std::int64_t left = shortOnRight ? longEdge : shortEdge;
      const std::int64_t right = shortOnRight ? shortEdge : longEdge;
      span(m, t, line, static_cast<std::int32_t>(left >> 32), static_cast<std::int32_t>(right >> 32));
    }
  }
}

}  // namespace triangle_reference
