/*
 * Decodes a mesh frame's packed vertex stream and builds a draw entry's pose from it.
 * `decodeFrame` keeps three running accumulators. It reads a byte stream in mode 0 or a halfword
 * stream in mode 1, plus one word per vertex from the mesh's vertex words. Each code's low bit
 * chooses the mode for the next vertex. `entryPose` decodes frame A and, when the entry's weight
 * is nonzero, also frame B. It then blends each pair of vertices with the GTE's INTPL between a
 * save and a restore. The accumulators map to a vertex as x = p1, y = p2, z = p0.
 */
#include "game/render/field/mobile_pose.h"

#include "game/render/field/mobile_lists.h"

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"

namespace zolte::mobile_pose {
namespace {

constexpr std::uint32_t kStreamData = 32;
constexpr std::uint32_t kVertexWords = 12;
namespace entry_field = guest_mobile::draw_entry;

constexpr std::uint32_t kIntpl = 0x4A980011;

// Bits lo..hi of v as a signed number.
std::int32_t field(std::uint32_t v, unsigned hi, unsigned lo) {
  const unsigned width = hi - lo + 1;
  // The shift puts bit `hi` at bit 31, and the arithmetic shift right sign-extends; field(0x3F, 5,
  // 0) gives -1.
  return static_cast<std::int32_t>(v << (31 - hi)) >> (32 - width);
}

std::int32_t sra(std::uint32_t v, unsigned shift) { return static_cast<std::int32_t>(v) >> shift; }

}  // namespace

std::vector<Triple> decodeFrame(Core& core, std::uint32_t deltaTable, std::uint32_t mesh, std::uint32_t frameWord,
                                std::uint32_t count) {
  std::uint32_t w = core.mem_r32(mesh + kVertexWords);
  // The frame word's low 16 bits are a halfword offset into the stream data. Bits 16-24 put the
  // byte stream further on, and bit 25 picks the first vertex's mode.
  std::uint32_t h = core.mem_r32(mesh + kStreamData) + 2 * (frameWord & 0xFFFF);
  std::uint32_t g = h + 2 * ((frameWord >> 16) & 0x1FF);
  std::uint32_t mode = (frameWord >> 25) & 1;
  std::uint32_t p0 = 0;
  std::uint32_t p1 = 0;
  std::uint32_t p2 = 0;
  std::vector<Triple> out;
  out.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i, w += 4) {
    if (mode == 0) {
      const std::uint32_t o = core.mem_r8(g++);
      // The code's upper seven bits select a word of the delta table (2 * (o & 0xFE) is 4 * (o >>
      // 1)), which is added to the vertex's own word.
      const std::uint32_t u = core.mem_r32(deltaTable + 2 * (o & 0xFE)) + core.mem_r32(w);
      p0 += sra(u, 21);
      p1 -= field(u, 20, 10);
      p2 -= 2 * field(u, 9, 0);
      mode = o & 1;
    } else {
      const auto o = static_cast<std::uint32_t>(static_cast<std::int16_t>(core.mem_r16(h)));
      if (o & 2) {
        // An absolute vertex restarts the accumulators; the stream's later
        // relative vertices add to it.
        const auto v = static_cast<std::uint32_t>(static_cast<std::int16_t>(core.mem_r16(h + 2)));
        h += 4;
        p0 = sra(v, 5);
        p1 = (32 * field(v, 5, 0)) | ((o >> 11) & 0x1E);
        // The low two bits of p2 are cleared.
        p2 = field(o, 11, 0) & ~3u;
      } else {
        const std::uint32_t u = core.mem_r32(w);
        h += 2;
        p0 += sra(u, 21) + sra(o, 9);
        p1 -= field(u, 20, 10) + field(o, 10, 4);
        p2 -= 2 * field(u, 9, 0) + ((2 * field(o, 5, 0)) & ~7u);
      }
      mode = o & 1;
    }
    out.push_back({static_cast<std::int32_t>(p0), static_cast<std::int32_t>(p1), static_cast<std::int32_t>(p2)});
  }
  return out;
}

std::vector<Vertex> entryPose(Core& core, std::uint32_t deltaTable, std::uint32_t entry, std::uint32_t count) {
  const std::uint32_t weight = core.mem_r8(entry + entry_field::kWeight);
  const std::vector<Triple> a = decodeFrame(core, deltaTable, core.mem_r32(entry + entry_field::kMeshA),
                                                core.mem_r32(entry + entry_field::kFrameA), count);
  std::vector<Vertex> pose;
  pose.reserve(count);
  if (weight == 0) {
    for (const Triple& t : a) pose.push_back({t.p1, t.p2, t.p0});
    return pose;
  }
  const std::vector<Triple> b = decodeFrame(core, deltaTable, core.mem_r32(entry + entry_field::kMeshB),
                                                core.mem_r32(entry + entry_field::kFrameB), count);
  psx::cpu::Gte& gte = core.gte();
  const psx::cpu::GteRawState saved = gte.saveRaw();
  // With 4096 as one, weight 128 puts 2048 in IR0, about halfway from frame A toward frame B;
  // weight 255 gives 4080.
  gte.writeData(8, 16 * weight);
  for (std::uint32_t i = 0; i < count; ++i) {
    gte.writeData(9, static_cast<std::uint32_t>(a[i].p0));
    gte.writeData(10, static_cast<std::uint32_t>(a[i].p1));
    gte.writeData(11, static_cast<std::uint32_t>(a[i].p2));
    gte.writeControl(21, static_cast<std::uint32_t>(b[i].p0));
    gte.writeControl(22, static_cast<std::uint32_t>(b[i].p1));
    gte.writeControl(23, static_cast<std::uint32_t>(b[i].p2));
    gte.execute(kIntpl);
    // The results come back in data registers 25-27 in p0, p1, p2 order and are reordered into x,
    // y, z.
    pose.push_back({static_cast<std::int32_t>(gte.readData(26)), static_cast<std::int32_t>(gte.readData(27)),
                    static_cast<std::int32_t>(gte.readData(25))});
  }
  gte.restoreRaw(saved);
  return pose;
}

}  // namespace zolte::mobile_pose
