/*
 * Draws a textured shadow under each mobile on the close list, writing the same GTE, scratchpad
 * and register state the game's own routine would. ShadowDrawer reads the camera, the shadow
 * record, the primitive cursor and the first bin once in its constructor. It then walks the close
 * list, taking one mobile per entry. For each it projects a ground point and four corners, culls
 * against the presented bounds, and links four triangles into the depth bins. draw() writes the
 * advanced cursor back and restores v0 and v1 from the mirrored copies.
 */
#include "game/render/field/guest_mobile_shadows.h"

#include <array>

#include "game/render/depth_bins.h"
#include "game/render/field/mobile_lists.h"
#include "game/render/guest_mobile_rotation.h"
#include "game/render/guest_render_globals.h"
#include "game/render/presented_view.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_mobile_shadows {
namespace {

constexpr std::uint32_t kSpill = 0x1F8003D0;
// Five corner screen words; the fifth repeats the first so the scratch holds a closed loop.
constexpr std::uint32_t kCorners = 0x1F800000;
// The five matching depths, laid out like the corners.
constexpr std::uint32_t kDepths = 0x1F800020;
constexpr std::uint32_t kRtps = 0x4A180001;
constexpr std::uint32_t kRtpt = 0x4A280030;
constexpr std::uint32_t kNclip = 0x4B400006;
constexpr unsigned kMac1 = 25;
constexpr unsigned kMac2 = 26;
constexpr unsigned kMac3 = 27;
constexpr unsigned kTrx = 5;
constexpr unsigned kTry = 6;
constexpr unsigned kTrz = 7;
// One packet of eight words: a link, a colour, then a screen word and a texture word for each of
// three vertices.
constexpr std::uint32_t kTriangleBytes = 32;
// The close list runs up from c - 0x1C00; past the work-area top it would
// be reading the draw list itself.
constexpr std::uint32_t kCloseEntryLimit = 0x1C00 / guest_mobile::kCloseEntryBytes;

// Mobile record fields.
constexpr std::uint32_t kMobileX = 12;
constexpr std::uint32_t kMobileY = 16;
constexpr std::uint32_t kGround = 28;
// A signed byte, subtracted from each triangle's bin index.
constexpr std::uint32_t kDepthBias = 71;

std::int32_t low16(std::uint32_t word) { return static_cast<std::int16_t>(word & 0xFFFF); }

class ShadowDrawer {
 public:
  // Camera position words are shifted right by two, into the same quarter units as the mobile
  // coordinates read in shadow().
  ShadowDrawer(Core& core, const Image& image)
      : core_(core), emit_{core}, image_(image), bounds_(presentedBounds(core, image.terrain)) {
    const guest_render_globals::Globals& globals = image.globals;
    for (std::uint32_t i = 0; i < 5; ++i) rotation_[i] = core.mem_r32(globals.cameraRotation + 4 * i);
    for (std::uint32_t i = 0; i < 3; ++i) camera_[i] = core.mem_r32(globals.cameraPosition + 4 * i) >> 2;
    textureA_ = core.mem_r32(image.shadows.shadowRecord);
    // Stored less 0x1F00, and fan() writes textureA_ + 0x1F00 in the third slot, so the record's
    // two words fill the three texture slots.
    textureB_ = core.mem_r32(image.shadows.shadowRecord + 4) - 0x1F00;
    closeEnd_ = core.mem_r32(image.shadows.shadowRecord + 8);
    cursor_ = core.mem_r32(globals.primitiveCursor);
    bins_ = core.mem_r32(globals.firstBin);
    // v0_ and v1_ start from the game's registers, so draw() hands them back unchanged when the
    // list is empty.
    v0_ = core.gpr[2];
    v1_ = core.gpr[3];
  }

  void draw() {
    // The close list begins 0x1400 above the work base that the walk left in GTE data 2.
    const std::uint32_t start = core_.gte().readData(2) + 0x1400;
    std::uint32_t entries = 0;
    for (std::uint32_t entry = start; entry < closeEnd_; entry += guest_mobile::kCloseEntryBytes) {
      // The count caps the walk even if the recorded end is corrupt; the static flag makes the
      // warning appear once per process.
      if (++entries > kCloseEntryLimit) {
        static bool reported = false;
        if (!reported) {
          reported = true;
          quorin::warn("render", "mobile shadows: the close list 0x{:08X}..0x{:08X} runs past the work area; the rest "
                       "is skipped (reported once)", start, closeEnd_);
        }
        break;
      }
      shadow(entry);
    }
    // Only the cursor is written back; the bins were changed in place by linkIntoBin.
    core_.mem_w32(image_.globals.primitiveCursor, cursor_, psx::cpu::ExecutableWriteSource::kMappedStore);
    core_.gpr[2] = v0_;
    core_.gpr[3] = v1_;
  }

 private:
  // Each early return leaves v0_/v1_ at the values the game's routine would hold at that point.
  void shadow(std::uint32_t entry) {
    psx::cpu::Gte& gte = core_.gte();
    std::uint32_t words[5];
    // Reloaded for every entry because the previous shadow left its tilted matrix in the GTE.
    for (std::uint32_t i = 0; i < 5; ++i) words[i] = rotation_[i];
    gte.loadRotation(words);
    const std::uint32_t zero[3] = {0, 0, 0};
    gte.loadTranslation(zero);
    const std::uint32_t mobile = core_.mem_r32(entry);
    const std::uint32_t ground = core_.mem_r32(mobile + kGround);
    // Set before the ground test, so a mobile without ground still leaves its X in v1.
    v1_ = core_.mem_r32(mobile + kMobileX);
    if ((ground & 0xFFFF) == 0) return;

    // The ground point under the mobile, relative to the camera in quarter
    // units, with the axes as the game's rotation expects them.
    const std::uint32_t across = camera_[1] - (core_.mem_r32(mobile + kMobileY) >> 2);
    // The high half holds the height difference and the low half holds across, as one packed GTE
    // vertex word.
    gte.writeData(0, (camera_[2] - ground) * 65536u + across);
    gte.writeData(1, (core_.mem_r32(mobile + kMobileX) >> 2) - camera_[0]);
    gte.execute(kRtps);
    const psx::gte::ProjectedVertex centre = gte.projected(2);
    const std::uint32_t centreDepth = gte.readData(19);
    // The centre's depth is the translation's z before the depth test, so a
    // shadow too deep to draw still leaves it there, as the game does.
    gte.writeControl(kTrz, gte.readData(kMac3));
    const std::uint32_t slope = (ground >> 16) & 0x3F;
    v0_ = 8 * slope;
    v1_ = image_.globals.angleTable;
    // A centre at depth 4096 or more gets no shadow; TRZ was already set from it.
    if (static_cast<std::int32_t>(gte.readData(kMac3)) >= 4096) return;
    // With the translation set to the rotated ground point, the corner offsets below project
    // around it.
    gte.writeControl(kTry, gte.readData(kMac2));
    gte.writeControl(kTrx, gte.readData(kMac1));
    const auto bias = static_cast<std::int32_t>(static_cast<std::int8_t>(core_.mem_r8(mobile + kDepthBias)));

    guest_mobile_rotation::Words tilt = rotation_;
    // The tilt comes from the angle table, indexed by bits of the ground word together with the
    // slope.
    guest_mobile_rotation::composeTabled(core_, image_.globals.angleTable,
                                         {((ground >> 20) & 0xFC) | (slope << 10), 0}, tilt,
                                         guest_mobile_rotation::Byte0Result::kIntoGte,
                                         guest_mobile_rotation::Byte1Rt12::kProduct);
    std::uint32_t tiltWords[5];
    for (std::uint32_t i = 0; i < 5; ++i) tiltWords[i] = tilt[i];
    gte.loadRotation(tiltWords);

    // For example, a size byte of 12 gives half = 24, so the corners sit 24 units out from the
    // centre in the ground plane.
    const std::uint32_t half = 2 * core_.mem_r8(entry + 4);
    gte.writeData(0, 0);
    gte.writeData(1, half);
    gte.writeData(2, half & 0xFFFF);
    gte.writeData(3, 0);
    gte.writeData(4, 0);
    gte.writeData(5, 0u - half);
    // Projects three corners at once: +half along one axis, +half along the other, then -half back
    // on the first.
    gte.execute(kRtpt);
    std::array<psx::gte::ProjectedVertex, 4> corners{gte.projected(0), gte.projected(1), gte.projected(2), {}};
    std::array<std::uint32_t, 4> depths{gte.readData(17), gte.readData(18), gte.readData(19), 0};
    // The NCLIP result's sign decides whether the square faces the camera; a negative winding ends
    // the entry after the first depth is stored.
    gte.execute(kNclip);
    const std::uint32_t winding = gte.readData(24);
    for (std::uint32_t i = 0; i < 3; ++i) emit_.storeVertex(kCorners + 4 * i, corners[i]);
    v0_ = winding;
    v1_ = depths[0];
    emit_.mem_w32(kDepths, depths[0]);
    if (static_cast<std::int32_t>(winding) < 0) return;
    emit_.mem_w32(kDepths + 4, depths[1]);
    emit_.mem_w32(kDepths + 8, depths[2]);
    // The fourth corner, -half on the second axis, is projected only for front-facing squares.
    gte.writeData(0, (0u - half) & 0xFFFF);
    gte.writeData(1, 0);
    gte.execute(kRtps);
    corners[3] = gte.projected(2);
    depths[3] = gte.readData(19);
    emit_.storeVertex(kCorners + 12, corners[3]);
    emit_.mem_w32(kDepths + 12, depths[3]);

    // The colour fades past depth 3072; for example, centreDepth 3584 gives (4096 - 3584) >> 3 =
    // 64, so the colour is 0x26404040.
    const std::uint32_t colour =
        centreDepth <= 3072 ? 0x26808080u : 0x26000000u + ((4096 - centreDepth) >> 3) * 0x010101u;
    if (culled(corners)) return;
    // Only shadows whose centre depth is above 1024 are stretched.
    if (centreDepth > 1024) nudge(corners, depths);
    // Written after nudge so the closing copy matches the possibly moved first corner.
    emit_.storeVertex(kCorners + 16, corners[0]);
    emit_.mem_w32(kDepths + 16, depths[0]);
    fan(centre, centreDepth, corners, depths, colour, bias);
  }

  // The cull tests in the game's order, with the two scratch registers
  // left as its tests leave them.
  bool culled(const std::array<psx::gte::ProjectedVertex, 4>& corners) {
    const std::uint32_t c0 = corners[0].screen;
    const std::uint32_t c1 = corners[1].screen;
    const std::uint32_t c2 = corners[2].screen;
    const std::uint32_t c3 = corners[3].screen;
    // First test: the sign bit of every corner's high half is set.
    if ((c0 & c1 & c2 & c3) >> 31) return true;
    v0_ = c1 - 0xE40000;
    v1_ = c2 - 0xE40000;
    if (((c1 - 0xE40000) & 0x80000000u) == 0 && ((c2 - 0xE40000) & 0x80000000u) == 0 &&
        ((c3 - 0xE40000) & 0x80000000u) == 0) {
      return true;
    }
    v0_ = c1 << 16;
    v1_ = c2 << 16;
    const auto left = static_cast<std::uint32_t>(bounds_.left);
    // Bit 15 of each difference is set when that corner's low half is below the left bound.
    if (((c1 - left) & (c2 - left) & (c3 - left)) & 0x8000) return true;
    const auto right = static_cast<std::uint32_t>(bounds_.right);
    v0_ = (c1 - right) << 16;
    v1_ = (c2 - right) << 16;
    // Positive only when every difference has bit 15 clear and at least one is nonzero.
    if (low16((c0 - right) | (c1 - right) | (c2 - right) | (c3 - right)) > 0) return true;
    v0_ = kCorners + 16;
    return false;
  }

  // A near shadow is stretched by a row each way so that its fan does not
  // fall short of the ground it lies on.
  void nudge(std::array<psx::gte::ProjectedVertex, 4>& corners, const std::array<std::uint32_t, 4>& depths) {
    // The comparisons are strict, so on a tie the lowest index is chosen.
    std::size_t nearest = 0;
    std::size_t farthest = 0;
    for (std::size_t i = 1; i < 4; ++i) {
      if (depths[i] < depths[nearest]) nearest = i;
      if (depths[i] > depths[farthest]) farthest = i;
    }
    // Adding 0x10000 moves the high half by one, a row down; the farthest corner moves a row up.
    corners[nearest] = corners[nearest].steppedTo(corners[nearest].screen + 0x10000);
    emit_.storeVertex(kCorners + 4 * static_cast<std::uint32_t>(nearest), corners[nearest]);
    corners[farthest] = corners[farthest].steppedTo(corners[farthest].screen - 0x10000);
    emit_.storeVertex(kCorners + 4 * static_cast<std::uint32_t>(farthest), corners[farthest]);
  }

  void fan(const psx::gte::ProjectedVertex& centre, std::uint32_t centreDepth,
           const std::array<psx::gte::ProjectedVertex, 4>& corners, const std::array<std::uint32_t, 4>& depths,
           std::uint32_t colour, std::int32_t bias) {
    for (std::size_t i = 0; i < 4; ++i) {
      const std::size_t next = (i + 1) % 4;
      // This placeholder link word is overwritten when linkIntoBin threads the packet into a bin.
      emit_.mem_w32(cursor_, 0x07000000);
      emit_.mem_w32(cursor_ + 4, colour);
      emit_.storeVertex(cursor_ + 8, centre);
      emit_.mem_w32(cursor_ + 12, textureA_);
      emit_.storeVertex(cursor_ + 16, corners[i]);
      emit_.mem_w32(cursor_ + 20, textureB_);
      emit_.storeVertex(cursor_ + 24, corners[next]);
      emit_.mem_w32(cursor_ + 28, textureA_ + 0x1F00);
      const std::uint32_t pair = depths[i] + depths[next];
      // For example, corner depths of 1000 and 1000 with a centre of 1000 give (2000 + 1000 +
      // 1000) >> 7 = 31, and with zero bias the packet goes 8 * 31 + 24 = 272 bytes past bins_.
      const auto n = static_cast<std::int32_t>((pair + centreDepth + (pair >> 1)) >> 7) - bias;
      v1_ = static_cast<std::uint32_t>(8 * n + 24);
      // An index below -3 would address below bins_, so that triangle is skipped and the cursor
      // does not advance, letting the next triangle reuse its bytes.
      if (n < -3) continue;
      v1_ += bins_;
      depth_bins::linkIntoBin(emit_, v1_, cursor_, cursor_);
      cursor_ += kTriangleBytes;
    }
  }

  Core& core_;
  const psx::present::EmitMemory emit_;
  const Image& image_;
  guest_terrain::ScreenBounds bounds_;
  guest_mobile_rotation::Words rotation_{};
  std::uint32_t camera_[3] = {};
  std::uint32_t textureA_ = 0;
  std::uint32_t textureB_ = 0;
  std::uint32_t closeEnd_ = 0;
  std::uint32_t cursor_ = 0;
  std::uint32_t bins_ = 0;
  // Mirrors of the game's v0 and v1, kept so draw() can leave those registers as the original
  // would.
  std::uint32_t v0_ = 0;
  std::uint32_t v1_ = 0;
};

}  // namespace

void draw(Core& core, const Image& image) {
  // The borrowed registers must be spilled before the drawer changes GTE and scratchpad state.
  guest_render_globals::spillBorrowedRegisters(core, kSpill);
  ShadowDrawer(core, image).draw();
}

}  // namespace zolte::guest_mobile_shadows
