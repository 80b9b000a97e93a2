// The body the record fragment shaders share. Each fragment decides, from
// its planned operation, whether and how the console GPU would have written
// this pixel, and does its own blending: it reads the pixel as it stood
// before the batch and writes the console's 16-bit result. Every picture
// holds one console halfword per texel, low byte in R, high byte in G.
//
// The including file defines RECORD_DEPTH (0 none, 1 depth, 2 depth with
// the model's bias added) before including this.
layout(location = 0) flat in uvec4 v_info;  // operation, sub-part, plane mode
layout(location = 0) out vec4 o_col;

layout(set = 2, binding = 0) uniform sampler2D u_target;
layout(set = 2, binding = 1) uniform sampler2D u_vram;
layout(set = 2, binding = 2) uniform sampler2D u_readBack;
layout(set = 2, binding = 3) uniform sampler2D u_outlineFields;
layout(set = 2, binding = 4) uniform sampler2D u_outlineIndices;
layout(set = 2, binding = 5, std430) readonly buffer Ops { uint ops[]; };
layout(set = 2, binding = 6, std430) readonly buffer Cluts { uint cluts[]; };
layout(set = 2, binding = 7, std430) readonly buffer Pixels { uint pixels[]; };

layout(set = 3, binding = 0, std140) uniform Params {
  ivec4 plane;    // scale, origin x and y in VRAM texels, the VRAM picture's scale
  ivec4 ui;       // a crop part's scale and its origin in scaled pixels
  ivec4 outline;  // x: field pixels per font texel, 0 for no outline glyphs
  ivec4 faces;    // colours of face slots 1 to 4, 0 for none
  ivec4 fontPlaces[4];  // glyph area top-left in texels, first index-map row
  ivec4 fontSizes[4];   // glyph area size
};

const uint kWordsPerOp = 40u;

uint opBase;

uint word(uint i) { return ops[opBase + i]; }

// A modulo in [0, range) for negative values too; GLSL leaves % of
// negative operands undefined.
int wrap(int value, int range) {
  int r = value - (value / range) * range;
  return r < 0 ? r + range : r;
}

int floorDiv(int value, int divisor) {
  return (value - wrap(value, divisor)) / divisor;
}

// Two halfwords per word, low first; past the pool reads as transparent.
uint halfwordOf(uint i, uint words, uint packed) {
  return (i >> 1) < words ? (packed >> ((i & 1u) * 16u)) & 0xFFFFu : 0u;
}
uint clutEntry(uint i) {
  uint at = min(i >> 1, uint(cluts.length()) - 1u);
  return halfwordOf(i, uint(cluts.length()), cluts[at]);
}
uint poolPixel(uint i) {
  uint at = min(i >> 1, uint(pixels.length()) - 1u);
  return halfwordOf(i, uint(pixels.length()), pixels[at]);
}

uint halfword(vec4 texel) {
  return uint(round(texel.r * 255.0)) | (uint(round(texel.g * 255.0)) << 8);
}
uint fetch(ivec2 at) { return halfword(texelFetch(u_vram, at, 0)); }

uint texel(uint u, uint v, uint fu, uint fv, uint flags) {
  uint depth = (flags >> 18) & 3u;
  uint k = 2u - depth;
  uint ue = (u & word(2)) + word(3);
  uint ve = (v & word(4)) + word(5);
  uint sv = uint(plane.w);
  uint fx = (ue >> k) & 1023u;
  uint fy = ve & 511u;
  uint sx = ((((ue & ((1u << k) - 1u)) << 8) | fu) * sv) >> (8u + k);
  uint sy = (fv * sv) >> 8;
  uint t = fetch(ivec2(fx * sv + sx, fy * sv + sy));
  if (depth == 0u) return clutEntry(word(6) + ((t >> ((ue & 3u) * 4u)) & 15u));
  if (depth == 1u) return clutEntry(word(6) + ((t >> ((ue & 1u) * 8u)) & 255u));
  return t;
}

uint readBackTexel(ivec2 p, int s) {
  ivec2 at = p + ivec2(int(word(10)), int(word(11))) * s;
  uint c = 0u;
  if (all(greaterThanEqual(at, ivec2(0))) && all(lessThan(at, textureSize(u_readBack, 0)))) {
    c = halfword(texelFetch(u_readBack, at, 0));
  }
  uint w = word(15);
  uint index = ((c & 31u) * (w & 255u) + ((c >> 5) & 31u) * ((w >> 8) & 255u) +
                ((c >> 10) & 31u) * ((w >> 16) & 255u)) >> (w >> 24);
  return clutEntry(word(6) + (index & 255u));
}

float median(vec3 d) { return max(min(d.r, d.g), min(max(d.r, d.g), d.b)); }

// The replacement glyphs: where the texel lies in an outline font's glyph
// area and the index map holds a glyph, the pixel comes from the glyph's
// distance fields instead of the game's own texel.
uint outlineTexel(uint u, uint v, uint fu, uint fv, uint flags) {
  uint font = flags >> 30;
  ivec2 at = ivec2((u & word(2)) + word(3), (v & word(4)) + word(5)) - fontPlaces[font].xy;
  if (any(lessThan(at, ivec2(0))) || any(greaterThanEqual(at, fontSizes[font].xy))) {
    return texel(u, v, fu, fv, flags);
  }
  at.y += fontPlaces[font].z;
  vec4 indices = texelFetch(u_outlineIndices, ivec2(2 * at.x, at.y), 0);
  if (indices.a < 0.5) return texel(u, v, fu, fv, flags);
  uvec4 tile = uvec4(round(texelFetch(u_outlineIndices, ivec2(2 * at.x + 1, at.y), 0) * 255.0));
  vec2 field = vec2(tile.r | (tile.g << 8), tile.b | (tile.a << 8)) + vec2(fu, fv) / 256.0 * float(outline.x);
  vec4 dist = texture(u_outlineFields, field / vec2(textureSize(u_outlineFields, 0)));
  uvec4 entry = uvec4(round(indices * 255.0));
  if (median(dist.rgb) >= 0.5) {
    uint slot = entry.b;
    if (slot >= 1u && slot <= 4u && faces[slot - 1u] != 0) {
      return (clutEntry(word(6) + entry.r) & 0x8000u) | uint(faces[slot - 1u]);
    }
    return clutEntry(word(6) + entry.r);
  }
  if (dist.a >= 0.5) return clutEntry(word(6) + entry.g);
  return 0u;
}

uint pack(uint r, uint g, uint b) {
  return 0x8000u | (r >> 3) | ((g >> 3) << 5) | ((b >> 3) << 10);
}

uint modulate(uint t, uint r, uint g, uint b) {
  uvec3 c = uvec3(t, t >> 5, t >> 10) & 31u;
  c = min((c * uvec3(r, g, b)) >> 7, uvec3(31u));
  return (t & 0x8000u) | c.r | (c.g << 5) | (c.b << 10);
}

// The console's four semi-transparency modes on all channels at once: the
// masks keep each 5-bit channel's carry or borrow out of its neighbour.
uint addSaturating(uint f, uint b) {
  b &= 0x7FFFu;
  uint sum = f + b;
  uint carry = (sum - ((f ^ b) & 0x8421u)) & 0x8420u;
  return ((sum - carry) | (carry - (carry >> 5))) & 0xFFFFu;
}
uint blend(uint f, uint b, uint mode) {
  if (mode == 0u) {
    b |= 0x8000u;
    return (((f + b) - ((f ^ b) & 0x0421u)) >> 1) & 0xFFFFu;
  }
  if (mode == 1u) return addSaturating(f, b);
  if (mode == 2u) {
    b |= 0x8000u;
    f &= 0x7FFFu;
    uint diff = b - f + 0x108420u;
    uint borrow = (diff - ((b ^ f) & 0x108420u)) & 0x108420u;
    return ((diff - borrow) & (borrow - (borrow >> 5))) & 0xFFFFu;
  }
  return addSaturating(((f >> 2) & 0x1CE7u) | 0x8000u, b);
}

// The upper half of edge + step * yi in 64-bit arithmetic, from 32-bit
// pairs (low word first): the host device has no 64-bit integers.
int edgeX(uint edge, uint step, int yi) {
  uint yLow = uint(yi);
  uint yHigh = yi < 0 ? 0xFFFFFFFFu : 0u;
  uint productHigh, productLow;
  umulExtended(word(step), yLow, productHigh, productLow);
  productHigh += word(step + 1u) * yLow + word(step) * yHigh;
  uint carry;
  uaddCarry(productLow, word(edge), carry);
  return int(productHigh + word(edge + 1u) + carry);
}

void writeHalfword(uint h) {
  o_col = vec4(float(h & 255u) / 255.0, float((h >> 8) & 255u) / 255.0, 0.0, 1.0);
}

#if RECORD_DEPTH
float planeWord(uint base, uint i) { return uintBitsToFloat(ops[base + i]); }

// Depth grows with the logarithm of the distance interpolated from the
// depth plane that follows the operation: 1 maps to 0, 65,536 to 1.
void writeDepth(ivec2 p, int s) {
  uint depthPlane = opBase + kWordsPerOp;
  if (depthPlane + 6u >= uint(ops.length())) {
    gl_FragDepth = 1.0;
    return;
  }
  vec2 at = (vec2(p) + 0.5) / float(s);
  float inverse = planeWord(depthPlane, 1u) + planeWord(depthPlane, 2u) * (at.x - planeWord(depthPlane, 4u)) +
                  planeWord(depthPlane, 3u) * (at.y - planeWord(depthPlane, 5u));
  float z = 1.0 / max(inverse, 0.000001);
#if RECORD_DEPTH == 2
  z += planeWord(depthPlane, 6u);
#endif
  gl_FragDepth = clamp(log2(max(z, 1.0)) / 16.0, 0.0, 1.0);
}
#endif

void main() {
  opBase = v_info.x * kWordsPerOp;
  bool crop = v_info.z == 2u;
  bool plain = v_info.z == 0u;
  int s = crop ? ui.x : plane.x;
  int sv = plane.w;
  ivec2 target = ivec2(gl_FragCoord.xy);
  ivec2 p = target + (crop ? ui.yz : plane.yz * s);
  ivec2 n = (p + 1024 * s) / s - 1024;

  uint flags = word(0);
  uint kind = flags & 0xFFu;
#if RECORD_DEPTH
  writeDepth(p, s);
#endif

  if ((flags & (1u << 20)) != 0u && plain && uint(n.y & 1) == ((flags >> 21) & 1u)) discard;

  uint dst = halfword(texelFetch(u_target, target, 0));
  bool masked = (flags & (1u << 13)) != 0u && (dst & 0x8000u) != 0u;
  uint maskSet = (flags & (1u << 14)) != 0u ? 0x8000u : 0u;
  int w = 1024 * s;
  int h = 512 * s;

  if (kind == 3u) {
    writeHalfword(word(1) & 0xFFFFu);  // fills ignore the mask bit
    return;
  }
  if (kind == 4u) {
    int rx = wrap(p.x - int(word(22)) * s, w);
    int ry = wrap(p.y - int(word(23)) * s, h);
    ivec2 shift = plain ? ivec2(int(word(12)), int(word(13))) : ivec2(0);
    ivec2 source = ivec2(wrap(int(word(24)) * sv + rx * sv / s + shift.x, 1024 * sv),
                         wrap(int(word(25)) * sv + ry * sv / s + shift.y, 512 * sv));
    if (masked) discard;
    writeHalfword(fetch(source) | maskSet);
    return;
  }
  if (kind == 5u) {
    // Uploads land at console resolution: every scaled pixel of a console
    // pixel gets its value.
    uint rx = uint(wrap(n.x - int(word(22)), 1024));
    uint ry = uint(wrap(n.y - int(word(23)), 512));
    if (masked) discard;
    writeHalfword(poolPixel(word(26) + ry * word(24) + rx) | maskSet);
    return;
  }

  bool textured = (flags & (1u << 8)) != 0u;
  uint colour = word(1);
  uint r = colour & 255u, g = (colour >> 8) & 255u, b = (colour >> 16) & 255u;
  uint u = 0u, v = 0u, fu = 0u, fv = 0u;
  uint fore;
  if (kind == 2u) {
    fore = pack(v_info.y & 255u, (v_info.y >> 8) & 255u, (v_info.y >> 16) & 255u);
  } else {
    if (kind == 0u) {
      uint part = 22u + 9u * v_info.y;
      int yi = p.y - int(word(part));
      int left = edgeX(part + 1u, part + 5u, yi);
      int right = edgeX(part + 3u, part + 7u, yi);
      // On the VRAM plane the left edge follows the VRAM's horizontal wrap.
      int x0 = (p.x < 0 || p.x >= w) ? left : wrap(left + w, 2 * w) - w;
      if (!(x0 <= p.x && p.x < x0 + (right - left))) discard;
      uint xi = uint(p.x + (left - x0));
      uint value[5];
      for (uint c = 0u; c < 5u; ++c) value[c] = word(7u + c) + word(12u + c) * xi + word(17u + c) * uint(yi);
      r = value[0] >> 24;
      g = value[1] >> 24;
      b = value[2] >> 24;
      u = value[3] >> 24;
      v = value[4] >> 24;
      fu = (value[3] >> 16) & 255u;
      fv = (value[4] >> 16) & 255u;
    } else {
      ivec2 flip = ivec2((flags & (1u << 22)) != 0u ? -1 : 1, (flags & (1u << 23)) != 0u ? -1 : 1);
      ivec2 shifted = p - ivec2(int(word(12)), int(word(13)));
      ivec2 m = ivec2(floorDiv(shifted.x, s), floorDiv(shifted.y, s));
      u = uint(int(word(24)) + (m.x - int(word(22))) * flip.x) & 255u;
      v = uint(int(word(25)) + (m.y - int(word(23))) * flip.y) & 255u;
      ivec2 inside = shifted - m * s;
      if (flip.x < 0) inside.x = s - 1 - inside.x;
      if (flip.y < 0) inside.y = s - 1 - inside.y;
      fu = uint((inside.x * 256 + 128) / s);
      fv = uint((inside.y * 256 + 128) / s);
    }
    if (textured) {
      if ((flags & (1u << 24)) != 0u) {
        fore = readBackTexel(p, s);
      } else if ((flags & (1u << 29)) != 0u && outline.x > 0) {
        fore = outlineTexel(u, v, fu, fv, flags);
      } else {
        fore = texel(u, v, fu, fv, flags);
      }
      if (fore == 0u) discard;  // texel 0 is transparent
      if ((flags & (1u << 9)) != 0u) fore = modulate(fore, r, g, b);
    } else {
      fore = pack(r, g, b);
    }
  }
  // Bit 15 of the new pixel says whether it takes part in semi-transparency.
  if ((flags & (1u << 12)) != 0u && (fore & 0x8000u) != 0u) fore = blend(fore, dst, (flags >> 16) & 3u);
  if (masked) discard;
  writeHalfword(textured ? (fore | maskSet) : ((fore & 0x7FFFu) | maskSet));
}
