/*
 * Draws the mobiles on the walk's deferred list in place of the game's own routine, working
 * through guest memory and the GTE as that routine does. draw() seeds scratchpad words such as
 * cursors, camera rotation and bin base from the game's globals, then hands each list entry to
 * drawEntry. drawEntry culls against the retail 4:3 view or the presented view's margin, as the
 * Selection asks, and may append the mobile to the close list. drawMesh then projects the vertices
 * (project), picks or fades a colour list (colours), and turns each face into a GPU primitive at
 * the primitive cursor, sorted into local depth bins by link. merge moves those bins into the
 * game's global bins. At the end the close-list end and primitive cursor are written back, and the
 * cursor and scratch_ are left in gpr 2 and 3.
 */
#include "game/render/field/guest_mobile_deferred.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "game/render/depth_bins.h"
#include "game/render/field/guest_mobile.h"
#include "game/render/field/mobile_lists.h"
#include "game/render/guest_memory.h"
#include "game/render/guest_mobile_frustum.h"
#include "game/render/guest_mobile_rotation.h"
#include "game/render/guest_render_globals.h"
#include "game/render/presented_view.h"
#include "game/render/terrain/terrain_facts.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/present/emit_memory.h"

namespace zolte::guest_mobile_deferred {
namespace {

namespace rotation = guest_mobile_rotation;
using guest_render_globals::Globals;

// The guest scratchpad as the game's routine lays it out.
constexpr std::uint32_t kScreenWords = 0x1F800000;
// One depth word per projected vertex, at the same index as its screen word; depthAt reaches it by
// adding the gap between the two arrays.
constexpr std::uint32_t kDepths = 0x1F8001E0;
// Five camera rotation words. Each world-placed entry reloads them, because composeTabled and
// screen-placed entries overwrite the GTE rotation.
constexpr std::uint32_t kCameraCopy = 0x1F8003C0;
// Next free 8-byte close-list slot. It is seeded from the game's close-list end word and written
// back after the last entry.
constexpr std::uint32_t kCloseCursor = 0x1F8003D4;
// drawMesh reads it into primitive_, and merge stores the advanced value back.
constexpr std::uint32_t kPrimitiveCursor = 0x1F8003D8;
// Address of the game's global depth bins, into which merge links each mesh.
constexpr std::uint32_t kBinBase = 0x1F8003DC;
constexpr std::uint32_t kAngleTable = 0x1F8003E0;
constexpr std::uint32_t kWorkBase = 0x1F8003E4;
// Where fades write their colour lists: the work base plus 0x1600.
constexpr std::uint32_t kFadedColours = 0x1F8003E8;
// Byte offset into the global bins, chosen by drawMesh from the mobile's depth and read by merge.
constexpr std::uint32_t kBinOffset = 0x1F8003EC;
// Four tint words as two pairs of (base, tint); flatFace picks the first pair for a second-tint
// face and the second pair otherwise.
constexpr std::uint32_t kTint = 0x1F8003F0;
// The screen words end where the depths begin.
constexpr std::uint32_t kVertexCapacity = (kDepths - kScreenWords) / 4;

constexpr std::uint32_t kRotateIr = 0x4A49E012;
constexpr std::uint32_t kLightIr = 0x4A45E012;
constexpr std::uint32_t kScaleIr = 0x4B90003D;
constexpr std::uint32_t kRtps = 0x4A180001;
constexpr std::uint32_t kNclip = 0x4B400006;
constexpr std::uint32_t kDpcs = 0x4A780010;

// Loaded into GTE control registers 16 to 20 at the start of every draw.
constexpr std::uint32_t kLightColours[5] = {0xF407F884, 0xF884F400, 0xF400F407, 0xF407F884, 0xF400};
// Screen-placed mobiles: no rotation, a vertical scale of 0.625.
constexpr std::uint32_t kScreenRotation[5] = {4096, 0, 2560, 0, 4096};
// Written to GTE control 24 and 25 after every mesh, because screen-placed entries replace those
// registers.
constexpr std::uint32_t kScreenCentreX = 0x1000000;
constexpr std::uint32_t kScreenCentreY = 0x780000;
// The local bins' room: 384 bins of 8 bytes above the local base.
constexpr std::uint32_t kLocalBinsBytes = 0xC00;
// More face bytes than any mesh holds; a corrupt size stops here.
constexpr std::uint32_t kFaceListLimit = 0x10000;

// Bit of a face's second word: the face record carries three texture words (20 bytes instead of 8)
// and becomes a textured primitive.
constexpr std::uint32_t kTextured = 1u << 31;
constexpr std::uint32_t kFlatFace = 1u << 1;
// Also tested as literal bit 1 in drawFace, where it lets a shaded triangle draw whatever its
// winding.
constexpr std::uint32_t kSecondTint = 1u << 0;

// Widened before negating, so INT32_MIN gives 2147483648 and does not overflow.
std::int64_t magnitude(std::int32_t value) { return value < 0 ? -std::int64_t{value} : std::int64_t{value}; }
std::int32_t s32(std::uint32_t value) { return static_cast<std::int32_t>(value); }
// The routine's sums and products are the console's 32-bit ones, which wrap;
// worked out wider and wrapped, guest values never overflow a host int.
std::int32_t wrapped(std::int64_t value) { return s32(static_cast<std::uint32_t>(value)); }

// Each call site passes its own function-local static flag, so each message is logged at most once
// per program run, across all drawers.
void reportOnce(bool& reported, std::string_view text) {
  if (reported) return;
  reported = true;
  quorin::warn("mobiledeferred", "{} (reported once)", text);
}

// A translation for the GTE; drawEntry passes view space doubled, and screen-placed entries pass
// only a z.
struct Translation {
  std::int32_t x, y, z;
};

// Holds one draw's state. The per-mesh fields (primitive_, local base, used-bin range, depth base,
// colour list) are reset by drawMesh before its faces are drawn.
class DeferredDrawer {
 public:
  DeferredDrawer(Core& core, const Image& image, Selection selection)
      : core_(core), emit_{core}, gte_(core.gte()), image_(image), selection_(selection) {}

  void draw();

 private:
  // Four scratchpad addresses of screen words; a triangle repeats corner 2.
  using Corners = std::array<std::uint32_t, 4>;

  void drawEntry(std::uint32_t entry);
  void drawMesh(std::uint32_t m, bool edgeTests, Translation t, std::uint32_t mesh, const std::uint32_t (&base)[5]);
  // False when the mesh's projection leaves nothing to draw.
  bool project(std::uint32_t data, std::uint32_t count, std::int32_t near);
  // The colour list in use, nothing when a fade has no colours.
  std::optional<std::uint32_t> colours(std::uint32_t data, std::uint32_t meshWord, std::int32_t near,
                                       std::uint32_t& faces);
  void fade(std::uint32_t source, std::uint32_t count, std::uint32_t target, std::uint32_t farColours,
            bool fromList);
  void drawFaces(std::uint32_t list);
  void drawFace(std::uint32_t w0, std::uint32_t w1, std::uint32_t texture);
  void flatFace(std::uint32_t w1, const Corners& corners, std::int32_t winding, std::uint32_t s1, std::uint32_t s2);
  void shadedTriangle(std::uint32_t w1, const Corners& corners, std::uint32_t colour0, std::uint32_t bias,
                      bool fromQuad);
  void shadedQuad(std::uint32_t w1, const Corners& corners);
  void link(std::int32_t sum, std::uint32_t size, std::uint32_t extra = 0);
  void merge();
  // Ends a mesh that links nothing, as the edge tests end one wholly outside.
  void mergeNothing() {
    highest_ = 0;
    lowest_ = 1;
    merge();
  }

  // Reads a seven-bit colour index from w1 at the shift given. Shifts 24, 17, 10 and 3 give the
  // four corners' colours.
  std::uint32_t colour(std::uint32_t w1, unsigned shift) const {
    return emit_.mem_r32(colourList_ + 4 * ((w1 >> shift) & 0x7F));
  }
  std::int32_t depthAt(std::uint32_t corner) const { return s32(emit_.mem_r32(corner + (kDepths - kScreenWords))); }
  // The four corners' depths less the depth base.
  std::int32_t depthSum(const Corners& corners) const {
    std::int64_t sum = -std::int64_t{depthBase_};
    for (const std::uint32_t corner : corners) sum += depthAt(corner);
    return wrapped(sum);
  }
  // Loads the three screen words into the GTE's screen registers and returns MAC0. A zero result
  // means a degenerate face, and the sign gives the winding the callers test.
  std::int32_t nclip(std::uint32_t s0, std::uint32_t s1, std::uint32_t s2) {
    gte_.writeData(12, s0);
    gte_.writeData(13, s1);
    gte_.writeData(14, s2);
    gte_.execute(kNclip);
    return s32(gte_.readData(24));
  }
  // The screen word with the high-precision place its vertex was projected to.
  void putVertex(std::uint32_t address, std::uint32_t corner, std::uint32_t word) const;
  void setIr(std::int32_t x, std::int32_t y, std::int32_t z) {
    gte_.writeData(9, static_cast<std::uint32_t>(x));
    gte_.writeData(10, static_cast<std::uint32_t>(y));
    gte_.writeData(11, static_cast<std::uint32_t>(z));
  }

  Core& core_;
  psx::present::EmitMemory emit_;
  psx::cpu::Gte& gte_;
  const Image& image_;
  Selection selection_;
  guest_mobile_frustum::HorizontalSlope slope_;
  guest_terrain::ScreenBounds bounds_;
  // High-precision places of this mesh's vertices. Only the first projectedCount_ entries are
  // valid.
  std::array<psx::gte::ProjectedVertex, kVertexCapacity> projected_{};
  std::uint32_t projectedCount_ = 0;
  // Set when the mesh has more vertices than the scratchpad holds; drawFace then drops faces that
  // use the excess.
  bool capped_ = false;
  // Work base read from GTE data register 2. The lists, the local bins and the fog fade target are
  // all placed relative to it.
  std::uint32_t w_ = 0;
  std::uint32_t closeEnd_ = 0;
  std::uint32_t faceWord0_ = 0;
  // Address of the current face's three texture words.
  std::uint32_t textureAt_ = 0;
  // Next free primitive byte. Only link advances it, so a face that is built but not linked is
  // overwritten by the next face.
  std::uint32_t primitive_ = 0;
  std::uint32_t localBase_ = 0;
  // The used local bins, as offsets from the local base within the bins'
  // room; none while highest_ < lowest_. Offsets, not addresses: a local
  // base near the top of the address space must not wrap the range.
  std::uint32_t lowest_ = 0;
  std::uint32_t highest_ = 0;
  // Depth subtracted from every face's depth sum; it is at least 1.
  std::int32_t depthBase_ = 0;
  // Bit 31 clear and non-zero selects merge's single-chain branch; a tint clears that bit.
  std::uint32_t colourList_ = 0;
  // Added to the first texture word of textured primitives; non-zero only for a fade toward the
  // alternative colour list.
  std::uint32_t clutAdjust_ = 0;
  bool edgeTests_ = false;
  // The routine's running value, left in gpr 3 when the draw ends.
  std::uint32_t scratch_ = 0;
};

void DeferredDrawer::draw() {
  const Globals& globals = *image_.globals;
  const guest_terrain::Facts& terrain = *image_.terrain;
  guest_render_globals::spillBorrowedRegisters(core_, globals.saveArea);
  slope_ = presentedSlope(core_);
  bounds_ = presentedBounds(core_, {0, terrain.screenRight, terrain.top, terrain.bottom});
  // putVertex reads only indices below projectedCount_, so stale places from an earlier mesh are
  // never used.
  projected_ = {};
  projectedCount_ = 0;

  for (unsigned i = 0; i < 5; ++i) gte_.writeControl(16 + i, kLightColours[i]);
  w_ = gte_.readData(2);
  const guest_mobile::Lists lists = guest_mobile::Lists::fromWork(w_);
  closeEnd_ = lists.closeEnd;
  // The close list is filled through the scratchpad cursor and stored back after the loop, so all
  // entries of one draw append to the same list.
  emit_.mem_w32(kCloseCursor, emit_.mem_r32(image_.mobiles->closeListEnd));
  emit_.mem_w32(kWorkBase, w_);
  emit_.mem_w32(kFadedColours, w_ + 0x1600);
  for (std::uint32_t i = 0; i < 5; ++i) emit_.mem_w32(kCameraCopy + 4 * i, emit_.mem_r32(globals.cameraRotation + 4 * i));
  emit_.mem_w32(kPrimitiveCursor, emit_.mem_r32(globals.primitiveCursor));
  emit_.mem_w32(kBinBase, emit_.mem_r32(globals.firstBin));
  emit_.mem_w32(kAngleTable, globals.angleTable);
  scratch_ = globals.angleTable;

  // The walk ends the list within its 63 entries; a list it did not write
  // stops there too.
  for (std::uint32_t i = 0; i < guest_mobile::kDeferredListCapacity; ++i) {
    const std::uint32_t entry = lists.deferred + guest_mobile::kDeferredEntryBytes * i;
    if (emit_.mem_r32(entry) == 0) break;
    drawEntry(entry);
  }

  // Results go back to the game: the close-list end, the primitive cursor, and gpr 2 and 3 (the
  // MIPS v0 and v1).
  emit_.mem_w32(image_.mobiles->closeListEnd, emit_.mem_r32(kCloseCursor));
  const std::uint32_t cursor = emit_.mem_r32(kPrimitiveCursor);
  emit_.mem_w32(globals.primitiveCursor, cursor);
  core_.gpr[2] = cursor;
  core_.gpr[3] = scratch_;
}

// An entry holds the mobile record, two packed position words, and a pointer whose word at +20 is
// the mesh.
void DeferredDrawer::drawEntry(std::uint32_t entry) {
  const std::uint32_t m = emit_.mem_r32(entry);
  const std::uint32_t e1 = emit_.mem_r32(entry + 4);
  const std::uint32_t e2 = emit_.mem_r32(entry + 8);
  const std::uint32_t mesh = emit_.mem_r32(emit_.mem_r32(entry + 12) + 20);
  // Bit 15 of e2 marks a screen-placed mobile. The high half of e2 is its size, and e1 is its
  // screen position.
  if ((e2 & 0x8000) != 0) {
    scratch_ = static_cast<std::uint32_t>(s32(e2) >> 16);
    // Only the game pass draws screen-placed mobiles, and only those with a positive size.
    if (s32(scratch_) <= 0 || selection_ != Selection::kGamePass) return;
    emit_.mem_w8(m + 77, 1);
    // e1's high half and low half each become the whole part of a 16.16 screen offset. For
    // example, e1 = 0x00A00078 gives 0x00A00000 and 0x00780000, the layout kScreenCentreX and
    // kScreenCentreY use.
    gte_.writeControl(24, e1 & 0xFFFF0000u);
    gte_.writeControl(25, e1 << 16);
    gte_.loadRotation(kScreenRotation);
    // The size is halved and rounded down to even: sizes 1000 and 1003 both give z = 500.
    drawMesh(m, false, {0, 0, (s32(scratch_) >> 1) & 0x3FFFFFFE}, mesh, kScreenRotation);
    return;
  }

  std::uint32_t camera[5];
  for (std::uint32_t i = 0; i < 5; ++i) camera[i] = emit_.mem_r32(kCameraCopy + 4 * i);
  gte_.loadRotation(camera);
  // Position as x from e1's low half, y from e2's high half and z from e1's high half, rotated by
  // the camera into view space.
  setIr(static_cast<std::int16_t>(e1), s32(e2) >> 16, s32(e1) >> 16);
  gte_.execute(kRotateIr);
  const std::int32_t vx = s32(gte_.readData(25));
  const std::int32_t vy = s32(gte_.readData(26));
  const std::int32_t vz = s32(gte_.readData(27));
  scratch_ = static_cast<std::uint32_t>(vz);
  // e2's low fifteen bits are the entry's far limit. With a limit of 8000, a vz of 8000 or more is
  // skipped.
  if (vz >= static_cast<std::int32_t>(e2 & 0x7FFF)) return;

  const std::uint32_t meshWord = emit_.mem_r32(mesh + 4);
  // The mesh word's four bytes, each times 16, widen the cull tests: f horizontally, g along z,
  // eye and o vertically.
  const std::int64_t f = (meshWord >> 24) * 16;
  const std::int64_t g = ((meshWord >> 16) & 0xFF) * 16;
  const std::int64_t eye = ((meshWord >> 8) & 0xFF) * 16;
  const std::int64_t o = (meshWord & 0xFF) * 16;
  const std::int64_t h = magnitude(vx) - f;
  const std::int64_t j = std::int64_t{vz} + g;
  // Inside the retail 4:3 cone. For example, with f = g = 0 and vz = 400, any |vx| below 300
  // counts as inside.
  const bool inRetail = 4 * h < 3 * j;
  if (selection_ == Selection::kGamePass) {
    if (!inRetail) return;
  } else if (inRetail || !(slope_.across * h < slope_.ahead * j)) {
    return;
  }
  if (vz + eye <= 0) return;
  // Listed as close only when the record's word at +28 has bit 31 set and vz is below 4608; both
  // sign bits must be set.
  if ((emit_.mem_r32(m + 28) & (static_cast<std::uint32_t>(vz) - 4608u)) & 0x80000000u) {
    const std::uint32_t cursor = emit_.mem_r32(kCloseCursor);
    if (cursor < closeEnd_) {
      emit_.mem_w32(cursor, m);
      emit_.mem_w32(cursor + 4, emit_.mem_r32(mesh) >> 24);
      emit_.mem_w32(kCloseCursor, cursor + 8);
    } else {
      static bool reported = false;
      reportOnce(reported, "the close list is full; deferred mobiles beyond it are not listed");
    }
  }
  // Vertical cull. For example, with o = eye = 0 and vz = 1000, the mobile passes only while 3|vy|
  // is below 1000.
  if (!((vz + o) - 3 * (magnitude(vy) - eye) > 0)) return;
  if (selection_ == Selection::kGamePass) emit_.mem_w8(m + 77, 1);
  // Wholly inside both the horizontal and vertical bounds with all margins added. Such a mesh
  // skips the per-vertex edge tests.
  const bool whole = slope_.across * (magnitude(vx) + f) + slope_.ahead * (g - vz) < 0 &&
                     vz - o - 3 * (magnitude(vy) + eye) > 0;
  drawMesh(m, !whole, {wrapped(2 * std::int64_t{vx}), wrapped(2 * std::int64_t{vy}), wrapped(2 * std::int64_t{vz})},
           mesh, camera);
}

void DeferredDrawer::drawMesh(std::uint32_t m, bool edgeTests, Translation t, std::uint32_t mesh,
                              const std::uint32_t (&base)[5]) {
  edgeTests_ = edgeTests;
  rotation::Words words;
  std::copy(std::begin(base), std::end(base), words.begin());
  // Combines the base rotation with the record's word at +68 through the angle table, leaving the
  // result in the GTE.
  rotation::composeTabled(core_, image_.globals->angleTable, {emit_.mem_r32(m + 68), 0}, words,
                          rotation::Byte0Result::kIntoGte, rotation::Byte1Rt12::kProduct);
  const std::uint32_t translation[3] = {static_cast<std::uint32_t>(t.x), static_cast<std::uint32_t>(t.y),
                                        static_cast<std::uint32_t>(t.z)};
  gte_.loadTranslation(translation);
  scratch_ = static_cast<std::uint32_t>(t.z);

  // Global bin choice. For example, t.z = 6400 with a zero byte at +71 gives n = 100 and offset
  // 800. n = 300 gives 2400 plus 256.
  const std::int32_t n = (wrapped(2 * std::int64_t{t.z}) >> 7) - static_cast<std::int8_t>(emit_.mem_r8(m + 71));
  std::uint32_t offset = static_cast<std::uint32_t>(std::max(n, 0)) * 8;
  if (n >= 272) {
    offset += 256;
    // Too deep for the bins. The offset is stored and the mobile is left undrawn, without a merge.
    if (n >= 448) {
      emit_.mem_w32(kBinOffset, offset);
      return;
    }
  }
  emit_.mem_w32(kBinOffset, offset);

  const std::uint32_t data = emit_.mem_r32(mesh);
  const std::uint32_t meshWord = emit_.mem_r32(mesh + 4);
  // For example, a byte of 4 at +78 and t.z = 1500 give 4096 − 3000 = 1096. Since that is not
  // negative, the vertex count comes from byte 1 of the mesh word, not byte 2.
  const std::int32_t near = wrapped(std::int64_t{emit_.mem_r8(m + 78)} * 1024 - 2 * std::int64_t{t.z});
  const std::uint32_t count = near >= 0 ? (meshWord >> 8) & 0xFF : (meshWord >> 16) & 0xFF;
  // The game stops on such a mesh; the object is left out instead.
  if (count == 0) {
    static bool reported = false;
    reportOnce(reported, fmt::format("mesh 0x{:08X} has no vertices; its mobile is not drawn", data));
    mergeNothing();
    return;
  }
  if (!project(data, count, near)) {
    mergeNothing();
    return;
  }
  std::uint32_t faces = 0;
  const std::optional<std::uint32_t> list = colours(data, meshWord, near, faces);
  if (!list) {
    static bool reported = false;
    reportOnce(reported, fmt::format("mesh 0x{:08X} fades without colours; its mobile is not drawn", data));
    mergeNothing();
    return;
  }
  colourList_ = *list;
  primitive_ = emit_.mem_r32(kPrimitiveCursor);
  const std::uint32_t tint = emit_.mem_r32(m + 84);
  // A non-zero tint selects a 16-byte tint table entry, copied to kTint for flatFace.
  if (tint != 0) {
    colourList_ &= 0x7FFFFFFFu;
    for (std::uint32_t i = 0; i < 4; ++i) {
      emit_.mem_w32(kTint + 4 * i, emit_.mem_r32(image_.deferred->tintTable + 16 * tint + 4 * i));
    }
  }

  // For example, t.z = 1000 gives d = −96, so the local base is w_ + 24 and the depth base is 1.
  // t.z = 2000 gives d = 3904, so the base is w_ and the depth base is 3904.
  const std::int32_t d = wrapped(4 * (std::int64_t{t.z} - 1024));
  localBase_ = w_ + (d <= 0 ? ((0u - static_cast<std::uint32_t>(d)) >> 2) & ~7u : 0);
  depthBase_ = d >= 2 ? d : 1;
  // Starts the used range empty; link widens it.
  lowest_ = kLocalBinsBytes;
  highest_ = 0;
  drawFaces(faces);
  merge();
}

bool DeferredDrawer::project(std::uint32_t data, std::uint32_t count, std::int32_t near) {
  // Past 120 vertices the screen words would run into the depths: the mesh
  // is drawn without the faces that reach the excess.
  capped_ = count > kVertexCapacity;
  if (capped_) {
    static bool reported = false;
    reportOnce(reported, fmt::format("mesh 0x{:08X} has {} vertices, more than {}; the faces beyond are not drawn",
                                     data, count, kVertexCapacity));
    count = kVertexCapacity;
  }
  // Vertex words start 16 bytes into the mesh data. Each one is unpacked into VXY0 and VZ0, with
  // its top eleven bits, signed, as z.
  const auto loadV0 = [&](std::uint32_t i) {
    const std::int32_t v = s32(emit_.mem_r32(data + 16 + 4 * i));
    gte_.writeData(0, static_cast<std::uint32_t>(((v << 20) >> 4) + ((v << 10) >> 21)));
    gte_.writeData(1, static_cast<std::uint32_t>(v >> 21));
  };
  // The loads run one vertex ahead: vertex i+1 is loaded while the projection of vertex i is read
  // back.
  loadV0(0);
  std::uint32_t edges = 0xFFFFFFFF;
  for (std::uint32_t i = 0; i < count; ++i) {
    gte_.execute(kRtps);
    loadV0(i + 1);
    // The high-precision place of the vertex just projected; its screen word is vertex.screen.
    const psx::gte::ProjectedVertex vertex = gte_.projected(2);
    projected_[i] = vertex;
    // GTE data register 19 holds the vertex's depth, kept for the depth sums.
    emit_.mem_w32(kDepths + 4 * i, gte_.readData(19));
    const std::uint32_t s = vertex.screen;
    if (!edgeTests_) {
      emit_.mem_w32(kScreenWords + 4 * i, s);
      continue;
    }
    // Clip word: the screen word shifted up by five, over five flags. Bit 4 is near ≤ 0; bits 0 to
    // 3 are above top, below bottom, left and right.
    std::uint32_t clip = s << 5;
    if (near <= 0) clip |= 1u << 4;
    if (s32(s - static_cast<std::uint32_t>(bounds_.top)) <= 0) clip |= 1u << 0;
    if (s32(s - static_cast<std::uint32_t>(bounds_.bottom)) >= 0) clip |= 1u << 1;
    // The x tests read the screen word's low half as signed 16 bits.
    if (static_cast<std::int16_t>(s - static_cast<std::uint32_t>(bounds_.left)) <= 0) clip |= 1u << 2;
    if (((static_cast<std::uint32_t>(bounds_.right) - s - 1) & 0x8000) != 0) clip |= 1u << 3;
    emit_.mem_w32(kScreenWords + 4 * i, clip);
    edges &= clip;
  }
  projectedCount_ = count;
  // With edge tests, a mesh whose vertices all share one off-screen flag lies wholly outside that
  // edge.
  return !edgeTests_ || (edges & 0xF) == 0;
}

// Each level word holds a face-list offset in its low half and a colour-list offset in its high
// half. The near level is at +8 and the far level at +12; the colour count is the mesh word's low
// byte.
std::optional<std::uint32_t> DeferredDrawer::colours(std::uint32_t data, std::uint32_t meshWord, std::int32_t near,
                                                     std::uint32_t& faces) {
  clutAdjust_ = 0;
  const std::uint32_t count = meshWord & 0xFF;
  if (near > 0) {
    const std::uint32_t level = emit_.mem_r32(data + 8);
    faces = data + (level & 0xFFFF);
    const std::uint32_t list = data + (level >> 16);
    // Past 4095 no fade is needed.
    if (near > 4095) return list;
    gte_.writeData(8, static_cast<std::uint32_t>(4096 - near));
    const std::uint32_t alternative = data + emit_.mem_r16(data + 14);
    if (alternative == list) return list;
    if (count == 0) return std::nullopt;
    // The blend factor's top four bits placed at bit 22. For example, near = 1000 gives a factor
    // of 3096, so 6 << 22 = 0x1800000.
    clutAdjust_ = (static_cast<std::uint32_t>(4096 - near) << 13) & 0x3C00000;
    const std::uint32_t target = emit_.mem_r32(kFadedColours);
    fade(list, count, target, alternative, true);
    return target;
  }
  const std::uint32_t level = emit_.mem_r32(data + 12);
  faces = data + (level & 0xFFFF);
  const std::uint32_t list = data + (level >> 16);
  // Fog starts only beyond −8192, and only while GTE data register 3 is non-zero.
  if (near >= -8192 || gte_.readData(3) == 0) return list;
  if (count == 0) return std::nullopt;
  // For example, near = −10000 gives (10000 − 8192) / 2 = 904. Below −16383 the factor is held at
  // 4095.
  gte_.writeData(8, near >= -16383 ? static_cast<std::uint32_t>((-8192 - near) >> 1) : 4095);
  const std::uint32_t target = gte_.readData(2) + 0x1600;
  fade(list, count, target, image_.deferred->fogColour, false);
  return target;
}

// Runs each colour through the GTE depth cue toward a far colour. fromList takes the far colour
// per entry from a second list; otherwise one colour word serves all.
void DeferredDrawer::fade(std::uint32_t source, std::uint32_t count, std::uint32_t target, std::uint32_t farColours,
                          bool fromList) {
  const auto setFar = [&](std::uint32_t rgb) {
    // Each byte of the far colour, times 16, goes to far-colour control registers 21 to 23.
    gte_.writeControl(21, (rgb & 0xFF) * 16);
    gte_.writeControl(22, ((rgb >> 8) & 0xFF) * 16);
    gte_.writeControl(23, ((rgb >> 16) & 0xFF) * 16);
  };
  if (!fromList) setFar(emit_.mem_r32(farColours));
  for (std::uint32_t k = 0; k < count; ++k) {
    gte_.writeData(6, emit_.mem_r32(source + 4 * k));
    if (fromList) setFar(emit_.mem_r32(farColours + 4 * k));
    gte_.execute(kDpcs);
    emit_.mem_w32(target + 4 * k, gte_.readData(22));
  }
}

// The first word of a face list is its size in bytes. Faces follow: 8 bytes each, plus 12 more for
// a textured face.
void DeferredDrawer::drawFaces(std::uint32_t list) {
  std::uint32_t size = emit_.mem_r32(list);
  if (size > kFaceListLimit) {
    static bool reported = false;
    reportOnce(reported, fmt::format("face list 0x{:08X} claims 0x{:X} bytes; only 0x{:X} are drawn", list, size,
                                     kFaceListLimit));
    size = kFaceListLimit;
  }
  std::uint32_t face = list + 4;
  const std::uint32_t end = face + size;
  while (face < end) {
    const std::uint32_t w0 = emit_.mem_r32(face);
    const std::uint32_t w1 = emit_.mem_r32(face + 4);
    drawFace(w0, w1, face + 8);
    face += (w1 & kTextured) ? 20 : 8;
  }
}

// An index beyond the projected vertices has no high-precision place, so the bare word is stored.
void DeferredDrawer::putVertex(std::uint32_t address, std::uint32_t corner, std::uint32_t word) const {
  const std::uint32_t index = (corner - kScreenWords) / 4;
  if (index >= projectedCount_) {
    emit_.mem_w32(address, word);
    return;
  }
  psx::gte::ProjectedVertex vertex = projected_[index];
  // When the word differs from the projected one, the place is moved to it by steppedTo.
  if (vertex.screen != word) vertex = vertex.steppedTo(word);
  emit_.storeVertex(address, vertex);
}

void DeferredDrawer::drawFace(std::uint32_t w0, std::uint32_t w1, std::uint32_t texture) {
  faceWord0_ = w0;
  // Four seven-bit vertex indices. Equal third and fourth indices make a triangle, and the top
  // four bits are the depth bias.
  const std::uint32_t index[4] = {(w0 >> 21) & 0x7F, (w0 >> 14) & 0x7F, (w0 >> 7) & 0x7F, w0 & 0x7F};
  const bool triangle = index[2] == index[3];
  const unsigned corners = triangle ? 3 : 4;
  for (unsigned k = 0; k < corners; ++k) {
    // In a capped mesh, a face touching a vertex past the capacity is dropped whole.
    if (capped_ && index[k] >= kVertexCapacity) return;
  }
  Corners c;
  for (unsigned k = 0; k < 4; ++k) c[k] = kScreenWords + 4 * index[k];
  std::uint32_t s[4];
  for (unsigned k = 0; k < 4; ++k) s[k] = emit_.mem_r32(c[k]);
  if (edgeTests_) {
    std::uint32_t common = s[0] & s[1] & s[2];
    if (!triangle) common &= s[3];
    // All corners share an off-screen flag, so the face is wholly outside that edge.
    if ((common & 0xF) != 0) return;
    // Arithmetic shift back to screen words. Only y values within signed 11 bits survive the
    // earlier shift by five unchanged.
    for (std::uint32_t& word : s) word = static_cast<std::uint32_t>(s32(word) >> 5);
  }
  textureAt_ = texture;
  const bool textured = (w1 & kTextured) != 0;
  const std::uint32_t P = primitive_;
  const std::uint32_t bias = w0 >> 28;

  if (triangle) {
    const std::int32_t winding = nclip(s[0], s[1], s[2]);
    // Vertex words sit 8 bytes apart in an untextured primitive and 12 apart in a textured one.
    // They are written before any winding check.
    putVertex(P + 8, c[0], s[0]);
    putVertex(P + (textured ? 20 : 16), c[1], s[1]);
    putVertex(P + (textured ? 32 : 24), c[2], s[2]);
    if (winding == 0) return;
    if (w1 & kFlatFace) {
      flatFace(w1, c, winding, s[1], s[2]);
    } else if ((w1 & 1) != 0 || winding >= 0) {
      shadedTriangle(w1, c, colour(w1, 24), bias, false);
    }
    return;
  }

  // The quad splits along edge 1–2 into triangles (0,1,2) and (3,1,2), each with its own winding.
  const std::int32_t w1Winding = nclip(s[0], s[1], s[2]);
  const std::int32_t w2Winding = nclip(s[3], s[1], s[2]);
  putVertex(P + 8, c[0], s[0]);
  putVertex(P + (textured ? 20 : 16), c[1], s[1]);
  putVertex(P + (textured ? 32 : 24), c[2], s[2]);
  putVertex(P + (textured ? 44 : 32), c[3], s[3]);
  const Corners first{c[0], c[1], c[2], c[2]};
  const Corners fourth{c[3], c[1], c[2], c[2]};
  if (w1 & kFlatFace) {
    // The flat layout puts all four vertices at P+8 to P+20, so corner 3 is rewritten at P+20.
    putVertex(P + 20, c[3], s[3]);
    // A negative first winding draws front-facing: the quad when the second winding is at least 1,
    // else only the first triangle. Otherwise the fourth triangle is drawn, or the whole quad as a
    // back face, or nothing.
    if (w1Winding < 0) {
      flatFace(w1, w2Winding < 1 ? first : c, 1, s[1], s[2]);
    } else if (w2Winding >= 1) {
      putVertex(P + 8, c[3], s[3]);
      flatFace(w1, fourth, w1Winding, s[1], s[2]);
    } else if (w2Winding < 0) {
      flatFace(w1, c, -1, s[1], s[2]);
    }
    return;
  }
  // Shaded quads follow the same split, but without a back-face case.
  if (w1Winding < 0 && w2Winding < 1) {
    shadedTriangle(w1, first, colour(w1, 24), bias, false);
  } else if (w1Winding < 0) {
    shadedQuad(w1, c);
  } else if (w2Winding >= 1) {
    putVertex(P + 8, c[3], s[3]);
    // fromQuad makes shadedTriangle take the texture coordinate of corner 3, which now stands at
    // P+8.
    shadedTriangle(w1, fourth, colour(w1, 3), bias, true);
  }
}

void DeferredDrawer::link(std::int32_t sum, std::uint32_t size, std::uint32_t extra) {
  // Each local bin is 8 bytes, one per 32 depth units. For example, a sum of 100 gives 25, rounded
  // down to 24, which is bin 3.
  const std::uint32_t offset = ((static_cast<std::uint32_t>(sum) >> 2) & 0x1FFFFFF8) + extra;
  // A face deeper than the local bins reach is bad data: linked there it
  // would lie beyond the merge, which walks only the bins' room.
  if (offset >= kLocalBinsBytes) {
    static bool reported = false;
    reportOnce(reported, fmt::format("a face's depth puts it {} bytes into local bins of {}; it is not drawn", offset,
                                     kLocalBinsBytes));
    primitive_ += size;
    return;
  }
  const std::uint32_t bin = localBase_ + offset;
  // The used range widens only on a zero result from linkIntoBin.
  if (depth_bins::linkIntoBin(emit_, bin, primitive_, primitive_) == 0) {
    lowest_ = std::min(lowest_, offset);
    highest_ = std::max(highest_, offset);
  }
  primitive_ += size;
}

void DeferredDrawer::shadedTriangle(std::uint32_t w1, const Corners& corners, std::uint32_t colour0,
                                    std::uint32_t bias, bool fromQuad) {
  const std::uint32_t P = primitive_;
  // Corner 1 counts twice, so a triangle's sum has four terms like a quad's.
  const std::int32_t sum = wrapped(std::int64_t{depthAt(corners[0])} + 2 * std::int64_t{depthAt(corners[1])} +
                                   depthAt(corners[2]) - depthBase_);
  const std::int32_t b = static_cast<std::int32_t>(bias * 32);
  const std::int32_t biased = wrapped(std::int64_t{sum} + b);
  if ((w1 & kTextured) == 0) {
    emit_.mem_w32(P + 12, colour(w1, 17));
    emit_.mem_w32(P + 20, colour(w1, 10));
    emit_.mem_w32(P + 4, (colour0 & 0xFFFFFF) | 0x30000000);
    // Untextured faces write their colours before any check. A negative sum leaves the primitive
    // unlinked, to be overwritten by the next face.
    if (sum < 0) return;
    emit_.mem_w32(P, 0x06000000);
    if (biased < 0) return;
    link(biased, 28);
    return;
  }
  if (sum < 0 || biased < 0) return;
  const std::uint32_t t1 = emit_.mem_r32(textureAt_);
  const std::uint32_t t2 = emit_.mem_r32(textureAt_ + 4);
  const std::uint32_t t3 = emit_.mem_r32(textureAt_ + 8);
  emit_.mem_w32(P + 16, colour(w1, 17));
  emit_.mem_w32(P + 28, colour(w1, 10));
  emit_.mem_w32(P, 0x09000000);
  emit_.mem_w32(P + 4, (colour0 & 0xFFFFFF) | ((t2 >> 31) << 25) | 0x34000000);
  // The fade's adjustment is added to the first texture word.
  emit_.mem_w32(P + 12, t1 + clutAdjust_);
  emit_.mem_w32(P + 24, t2);
  emit_.mem_w32(P + 36, t3);
  // Replaces the low half of P+12 with the high half of t3, because corner 3 stands in for corner
  // 0.
  if (fromQuad) emit_.mem_w16(P + 12, static_cast<std::uint16_t>(t3 >> 16));
  link(biased, 40);
}

void DeferredDrawer::shadedQuad(std::uint32_t w1, const Corners& corners) {
  const std::uint32_t P = primitive_;
  const std::int32_t sum = depthSum(corners);
  // Bias from the face's top four bits, 32 per step (one local bin).
  const std::int32_t bias = static_cast<std::int32_t>((faceWord0_ >> 28) * 32);
  const std::int32_t biased = wrapped(std::int64_t{sum} + bias);
  const std::uint32_t colour0 = colour(w1, 24);
  if ((w1 & kTextured) != 0) {
    if (sum < 0 || biased < 0) return;
    const std::uint32_t t1 = emit_.mem_r32(textureAt_);
    const std::uint32_t t2 = emit_.mem_r32(textureAt_ + 4);
    const std::uint32_t t3 = emit_.mem_r32(textureAt_ + 8);
    emit_.mem_w32(P + 16, colour(w1, 17));
    emit_.mem_w32(P + 28, colour(w1, 10));
    emit_.mem_w32(P + 40, colour(w1, 3));
    emit_.mem_w32(P + 4, (colour0 & 0xFFFFFF) | ((t2 >> 31) << 25) | 0x3C000000);
    emit_.mem_w32(P, 0x0C000000);
    emit_.mem_w32(P + 12, t1 + clutAdjust_);
    emit_.mem_w32(P + 24, t2);
    emit_.mem_w32(P + 36, t3);
    emit_.mem_w32(P + 48, t3 >> 16);
    link(biased, 52);
    return;
  }
  emit_.mem_w32(P + 12, colour(w1, 17));
  emit_.mem_w32(P + 20, colour(w1, 10));
  emit_.mem_w32(P + 28, colour(w1, 3));
  emit_.mem_w32(P + 4, colour0 | 0x38000000);
  if (sum < 0) return;
  emit_.mem_w32(P, 0x08000000);
  if (biased < 0) return;
  link(biased, 36);
}

void DeferredDrawer::flatFace(std::uint32_t w1, const Corners& corners, std::int32_t winding, std::uint32_t s1,
                              std::uint32_t s2) {
  const std::uint32_t P = primitive_;
  putVertex(P + 12, corners[1], s1);
  putVertex(P + 16, corners[2], s2);
  const bool back = winding < 0;
  // GTE control register 7, less 2048 for a second-tint face, sets the semi bit. When it is
  // negative, back faces get the bit. When it is zero or more, back faces are dropped and front
  // faces get it.
  std::int32_t z = s32(gte_.readControl(7));
  if ((w1 & kSecondTint) != 0) z = wrapped(std::int64_t{z} - 2048);
  std::uint32_t semi = 0;
  if (z < 0) {
    semi = back ? 0x2000000 : 0;
  } else {
    if (back) return;
    semi = 0x2000000;
  }
  // The face normal: signed bytes of w1 at bits 15, 7 and 23 as x, y and z, rotated by the current
  // rotation.
  setIr(static_cast<std::int8_t>(w1 >> 15), static_cast<std::int8_t>(w1 >> 7), static_cast<std::int8_t>(w1 >> 23));
  gte_.execute(kRotateIr);
  const std::uint32_t pair = (w1 & kSecondTint) ? kTint : kTint + 8;
  const std::uint32_t e = emit_.mem_r32(pair);
  const std::uint32_t tint = emit_.mem_r32(pair + 4);
  gte_.execute(kLightIr);
  const bool quad = corners[2] != corners[3];
  const std::int32_t sum = depthSum(corners);
  if (sum < 0) return;
  // Back faces take a light level four times smaller.
  const std::int32_t j = s32(gte_.readData(25)) >> (back ? 10 : 8);
  setIr(static_cast<std::int32_t>((tint & 0xFF) * 16), static_cast<std::int32_t>(((tint >> 8) & 0xFF) * 16),
        static_cast<std::int32_t>(((tint >> 16) & 0xFF) * 16));
  gte_.writeData(8, static_cast<std::uint32_t>(j));
  gte_.execute(kScaleIr);
  // Past 1472 the light adds a boost to every channel. For example, j = 1600 gives 12800 − 11776 =
  // 1024.
  const std::int32_t n = j < 1473 ? 0 : 8 * j - 11776;
  // Back faces also halve the base word, whose bytes, times 16, start each channel.
  const std::uint32_t eb = back ? e >> 1 : e;
  const std::int32_t r = static_cast<std::int32_t>((eb & 0xFF) * 16) + (s32(gte_.readData(25)) >> 12) + n;
  const std::int32_t g = static_cast<std::int32_t>((eb >> 4) & 0xFF0) + (s32(gte_.readData(26)) >> 12) + n;
  const std::int32_t b = static_cast<std::int32_t>((eb >> 12) & 0xFF0) + (s32(gte_.readData(27)) >> 12) + n;
  // Each channel is clamped to 0..4095 and its top eight bits placed in its byte. For example, r =
  // 2000 gives red 125, and g = 2000 gives green 0x7D00.
  const std::uint32_t red = r >= 4095 ? 255 : static_cast<std::uint32_t>(std::max(r, 0)) >> 4;
  const std::uint32_t green = g >= 4095 ? 0xFF00 : (static_cast<std::uint32_t>(std::max(g, 0)) << 4) & 0x7FFFFF00;
  const std::uint32_t blue = b >= 4095 ? 0xFF0000 : (static_cast<std::uint32_t>(std::max(b, 0)) & ~0xFu) << 12;
  emit_.mem_w32(P, quad ? 0x05000000 : 0x04000000);
  emit_.mem_w32(P + 4, 0x22000000u + (quad ? 0x08000000u : 0) - semi + red + green + blue);
  // A back face's primitive is linked 128 bytes deeper, 16 local bins.
  link(sum, quad ? 24 : 20, back ? 128 : 0);
}

// Ends a mesh. It resets the GTE screen offset, then moves every used local bin into the global
// bins and clears each local bin it takes.
void DeferredDrawer::merge() {
  gte_.writeControl(24, kScreenCentreX);
  gte_.writeControl(25, kScreenCentreY);
  // Nothing was linked, so the global bins are left alone.
  if (highest_ < lowest_) {
    scratch_ = w_;
    return;
  }
  const std::uint32_t offset = emit_.mem_r32(kBinOffset);
  const std::uint32_t bins = emit_.mem_r32(kBinBase);
  // A bin holds its chain's last primitive at +0 and its first at +4.
  const auto take = [&](std::uint32_t bin) {
    const std::uint32_t last = emit_.mem_r32(bin);
    const std::uint32_t first = emit_.mem_r32(bin + 4);
    emit_.mem_w32(bin, 0);
    emit_.mem_w32(bin + 4, 0);
    return std::pair{first, last};
  };

  if (s32(colourList_) > 0) {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    // Runs from the deepest used bin to the shallowest, joining every chain into one.
    for (std::uint32_t at = highest_ + 8; at > lowest_;) {
      at -= 8;
      const std::uint32_t bin = localBase_ + at;
      if (emit_.mem_r32(bin) == 0) continue;
      const auto [chainFirst, chainLast] = take(bin);
      if (last == 0) {
        first = chainFirst;
      } else {
        guest_memory::linkAfter(emit_, last, chainFirst);
      }
      last = chainLast;
    }
    const std::uint32_t P = primitive_;
    // The chain is placed behind a three-word primitive. That primitive alone is linked into the
    // global bin at the mesh's offset, and the cursor moves past it.
    emit_.mem_w32(P, first ^ 0x82000000u);
    emit_.mem_w32(P + 4, 0xE1000620);
    emit_.mem_w32(P + 8, 0);
    emit_.mem_w32(kPrimitiveCursor, P + 12);
    depth_bins::linkIntoBin(emit_, bins + offset, P, last);
    scratch_ = first;
    return;
  }

  emit_.mem_w32(kPrimitiveCursor, primitive_);
  // A start correction of whole global bins. For example, with the local base at w_ and highest_ =
  // 800, 224 >> 3 gives 28, rounded down to 24.
  scratch_ = static_cast<std::uint32_t>((s32(w_ - (localBase_ + highest_) + 1024) >> 3) & ~7);
  std::uint32_t g = bins + static_cast<std::uint32_t>(std::max(s32(offset - scratch_ - 8), 0));
  // One past the next bin to take.
  std::uint32_t at = highest_ + 8;
  while (at > lowest_) {
    std::uint32_t end = emit_.mem_r32(g);
    // Eight local bins feed each global bin, deepest first. Each chain is appended to the global
    // bin's existing chain.
    for (unsigned k = 0; k < 8 && at > lowest_; ++k) {
      at -= 8;
      const std::uint32_t bin = localBase_ + at;
      if (emit_.mem_r32(bin) == 0) continue;
      const auto [chainFirst, chainLast] = take(bin);
      if (end == 0) {
        emit_.mem_w32(g + 4, chainFirst);
      } else {
        guest_memory::linkAfter(emit_, end, chainFirst);
      }
      end = chainLast;
    }
    emit_.mem_w32(g, end);
    // Each next group goes one global bin shallower, but never below the first bin.
    g = std::max(g - 8, bins);
  }
}

}  // namespace

// Builds a fresh drawer per call, so only the static report flags outlive a draw.
void draw(Core& core, const Image& image, Selection selection) { DeferredDrawer(core, image, selection).draw(); }

}  // namespace zolte::guest_mobile_deferred
