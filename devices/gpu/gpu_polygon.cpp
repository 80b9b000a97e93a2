#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "devices/gpu/draw_command_rows.h"
#include "devices/gpu/gpu_commands.h"
#include "devices/gpu/gpu_common.h"
#include "devices/gpu/gpu_state.h"
#include "devices/gpu/triangle.h"
#include "devices/gpu/uv_adjust.h"

// The polygon family: the GP0 polygon commands (0x20 to 0x3F) of three and
// four vertices, flat and Gouraud shaded, one member per mode combination,
// and the command-table rows that reach them. The members hand their
// triangles to the triangle rasterizers, whose bodies live in the
// rasterizer translation units.

namespace {

// What a member charges before its rasterizer: 82 for a first part (a
// triangle, or a quad's first half), 46 for a quad's second half, plus what
// the shading and texturing add, by [G][T].
constexpr std::uint32_t kFirstPartCharge = 82;
constexpr std::uint32_t kSecondHalfCharge = 46;
constexpr std::uint32_t kKindCharge[2][2] = {{0, 180}, {288, 450}};

// Vertices of one triangle lie less than this far apart, or it is dropped.
constexpr std::int64_t kMaxHeight = 512;
constexpr std::int64_t kMaxWidth = 1024;

// How far apart the outermost vertices lie on each axis. Every pair of
// vertices lies less than a limit apart on an axis exactly when the
// outermost two do. The spread is taken in 64 bits, so no two positions can
// wrap into a small one: a triangle that passes must truly be small enough
// for the rasterizer's 32-bit edge walk.
struct Extent {
  std::int64_t height, width;
};

// Inlined, it reads the positions the decode just wrote.
[[gnu::always_inline]] inline Extent extentOf(const TriVertex (&vertices)[3]) {
  const auto spread = [&](std::int32_t TriVertex::*axis) {
    const std::int32_t a = vertices[0].*axis, b = vertices[1].*axis, c = vertices[2].*axis;
    return static_cast<std::int64_t>(std::max(std::max(a, b), c)) - std::min(std::min(a, b), c);
  };
  return {spread(&TriVertex::y), spread(&TriVertex::x)};
}

// One polygon command part. A triangle (NV 3) decodes all three vertices
// from its words. A quad (NV 4) comes in two calls of the same member: the
// first half (no quad pending) draws vertices 0, 1, 2 and holds them; the
// second half brings vertex 3 alone and draws it with the held vertices 1
// and 2. Per vertex the words are colour (Gouraud, or vertex 0 of a flat
// polygon), position and texture word (textured); vertex 0's texture word
// carries the CLUT, refilled before anything else is decoded. The held
// vertices 1 and 2 are taken before the texture-coordinate adjustment, so
// the second triangle adjusts from the decoded values; the held vertex 0 is
// taken after it. Everything up to the size test stands when the triangle
// is dropped.
template <int NV, int G, int T, GPU_Blend BM, int TM, int MO, int ME>
void G_Command_DrawPolygon(GPU_State& gpu, const std::uint32_t* cb) {
  constexpr bool kQuad = NV == 4;
  const bool secondHalf = kQuad && gpu.InCmd == 2;
  // Every field is written below but an untextured vertex's u and v.
  TriVertex vertices[3];
  if constexpr (T == 0) {
    for (TriVertex& vertex : vertices) vertex.u = vertex.v = 0;
  }
  GPU_ChargeDrawTime(gpu, (secondHalf ? kSecondHalfCharge : kFirstPartCharge) + kKindCharge[G][T]);
  if (gpu.killQuadPart == 3) gpu.killQuadPart = 0;

  int first = 0;
  if (secondHalf) {
    vertices[0] = gpu.InQuad_F3Vertices[1];
    vertices[1] = gpu.InQuad_F3Vertices[2];
    first = 2;
  }
  std::uint32_t clut = 0;
  const std::uint32_t* word = cb;
  // Unrolled, each vertex's shading and texturing tests fold away.
#pragma GCC unroll 3
  for (int i = first; i < 3; ++i) {
    TriVertex& vertex = vertices[i];
    if (G == 1 || i == 0) {
      const std::uint32_t colour = *word++;
      vertex.r = static_cast<std::int32_t>(colour & 0xFF);
      vertex.g = static_cast<std::int32_t>((colour >> 8) & 0xFF);
      vertex.b = static_cast<std::int32_t>((colour >> 16) & 0xFF);
    } else {
      vertex.r = vertices[0].r;
      vertex.g = vertices[0].g;
      vertex.b = vertices[0].b;
    }
    const std::uint32_t position = *word++;
    vertex.x = GPU_SignExtend11(position) + gpu.OffsX;
    vertex.y = GPU_SignExtend11(position >> 16) + gpu.OffsY;
    vertex.precise[0] = static_cast<float>(vertex.x);
    vertex.precise[1] = static_cast<float>(vertex.y);
    if constexpr (T == 1) {
      const std::uint32_t texture = *word++;
      vertex.u = static_cast<std::int32_t>(texture & 0xFF);
      vertex.v = static_cast<std::int32_t>((texture >> 8) & 0xFF);
      if (i == 0) {
        clut = texture >> 16;
        if constexpr (MO == 0) {
          Update_CLUT_Cache_TM0(gpu, clut);
        } else if constexpr (MO == 1) {
          Update_CLUT_Cache_TM1(gpu, clut);
        }
      }
    }
  }
  for (TriVertex& vertex : vertices) vertex.precise[2] = 1.0f;

  if (kQuad && !secondHalf) {
    gpu.InQuad_F3Vertices[1] = vertices[1];
    gpu.InQuad_F3Vertices[2] = vertices[2];
  }
  // The adjustment moves no position, so the extent holds for the size
  // test too. Only a triangle one row tall is adjusted; the adjustment's own
  // wrapping differences can see one row where the extent does not only
  // between held vertices of a loaded state that lie 2^31 or more apart,
  // and such a triangle is dropped with its adjusted vertices unseen.
  const Extent extent = extentOf(vertices);
  if constexpr (T == 1) {
    if (extent.height == 1) Calc_UVOffsets_Adjust_Verts(gpu, vertices, NV);
  }
  if constexpr (kQuad) {
    if (secondHalf) {
      gpu.InQuad_F3Vertices[0].precise[2] = 1.0f;
      gpu.InCmd = 0;
    } else {
      gpu.InQuad_F3Vertices[0] = vertices[0];
      gpu.InCmd_CC = static_cast<std::uint8_t>(cb[0] >> 24);
      gpu.InQuad_clut = clut << 4;
      gpu.InQuad_invalidW = true;
      gpu.InCmd = 2;
    }
  }

  if (extent.height >= kMaxHeight || extent.width >= kMaxWidth) {
    if constexpr (kQuad) gpu.killQuadPart |= secondHalf ? 2u : 1u;
    return;
  }
  using Rasterizer = GPU_Triangle<G, T, BM, TM, MO, ME>;
  if constexpr (T == 1) {
    Rasterizer::DrawTriangle(gpu, vertices, false);
  } else {
    Rasterizer::DrawTriangle(gpu, vertices);
  }
}

// Members are numbered family * 70 + kind. The family is the command byte's
// bits 3 (four vertices) and 4 (Gouraud): 0 NV3 G0, 1 NV4 G0, 2 NV3 G1, 3
// NV4 G1. Kinds 0 to 9 are untextured (blend * 2 + ME); kinds 10 to 69 are
// textured, in groups of six (MO 0, 1, 2 with ME0, then with ME1) for
// opaque TM1, opaque TM0, avg to addq TM1, avg to addq TM0.
constexpr std::size_t kPolygonKinds = 70;
constexpr std::size_t kPolygonMembers = 4 * kPolygonKinds;

struct PolygonMode {
  int nv;
  int g;
  int t;
  GPU_Blend blend;
  int tm;
  int mo;
  int me;
};

constexpr PolygonMode polygonMode(std::size_t i) {
  const std::size_t family = i / kPolygonKinds, kind = i % kPolygonKinds;
  const int nv = (family & 1) ? 4 : 3, g = static_cast<int>(family >> 1);
  if (kind < 10) return {nv, g, 0, static_cast<GPU_Blend>(kind / 2), 0, 0, static_cast<int>(kind % 2)};
  const std::size_t group = (kind - 10) / 6, within = (kind - 10) % 6;
  const auto blend = static_cast<GPU_Blend>(group < 2 ? 0 : (group - 2) % 4 + 1);
  const int tm = group == 0 || (group >= 2 && group < 6) ? 1 : 0;
  return {nv, g, 1, blend, tm, static_cast<int>(within % 3), static_cast<int>(within / 3)};
}

constexpr std::size_t polygonIndex(const PolygonMode& mode) {
  const std::size_t family = static_cast<std::size_t>(mode.g * 2 + (mode.nv == 4));
  const auto blend = static_cast<std::size_t>(mode.blend);
  std::size_t kind;
  if (!mode.t) {
    kind = blend * 2 + static_cast<std::size_t>(mode.me);
  } else {
    const std::size_t group = blend == 0 ? (mode.tm ? 0 : 1) : (mode.tm ? 1 : 5) + blend;
    kind = 10 + group * 6 + static_cast<std::size_t>(mode.me * 3 + mode.mo);
  }
  return family * kPolygonKinds + kind;
}

template <std::size_t i>
constexpr CommandHandler polygonMember() {
  constexpr PolygonMode m = polygonMode(i);
  static_assert(polygonIndex(m) == i);
  return &G_Command_DrawPolygon<m.nv, m.g, m.t, m.blend, m.tm, m.mo, m.me>;
}

template <std::size_t... I>
constexpr std::array<CommandHandler, kPolygonMembers> polygonMembers(std::index_sequence<I...>) {
  return {polygonMember<I>()...};
}
constexpr std::array<CommandHandler, kPolygonMembers> kPolygonMemberTable =
    polygonMembers(std::make_index_sequence<kPolygonMembers>());

// Bit 4 Gouraud, bit 3 four vertices, bit 2 textured, bit 1
// semi-transparent, bit 0 raw texture (untextured rows ignore it). Texture
// modes 0 to 3 take the 4-bit, 8-bit, 15-bit and again the 15-bit member;
// slots 4 to 7 are the mask-evaluating members. A quad's second half comes
// through the same row with its own few words.
constexpr CommandEntry polygonRow(unsigned command) {
  const int g = static_cast<int>((command >> 4) & 1);
  const int nv = (command & 0x08) ? 4 : 3;
  const int t = static_cast<int>((command >> 2) & 1);
  CommandEntry row{};
  for (unsigned abr = 0; abr < 4; ++abr) {
    for (unsigned slot = 0; slot < 8; ++slot) {
      const PolygonMode mode{
          nv, g, t, GPU_RowBlend(command, abr), t && !(command & 0x01), t ? GPU_SlotDepth(slot) : 0, slot >= 4};
      row.Handlers[abr][slot] = kPolygonMemberTable[polygonIndex(mode)];
    }
  }
  row.WordCount = static_cast<std::uint8_t>(g ? (t ? 9 : 6) : (t ? 7 : 4));
  row.FifoAllowance = 1;
  row.Untimed = 0;
  return row;
}

}  // namespace

constinit const std::array<CommandEntry, 32> kPolygonCommandRows = GPU_FamilyRows(0x20, polygonRow);

std::string GPU_PolygonCommandName(CommandHandler handler) {
  for (std::size_t i = 0; i < kPolygonMembers; ++i) {
    if (kPolygonMemberTable[i] != handler) continue;
    const PolygonMode m = polygonMode(i);
    return fmt::format("G_Command_DrawPolygon_NV{}_G{}_T{}_BM{}_TM{}_MO{}_ME{}", m.nv, m.g, m.t,
                       kGpuBlendNames[static_cast<std::size_t>(m.blend)], m.tm, m.mo, m.me);
  }
  return {};
}
