#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/gpu/draw_command_rows.h"
#include "devices/gpu/gpu_commands.h"
#include "devices/gpu/gpu_common.h"
#include "devices/gpu/uv_adjust.h"
#include "devices/state/state_section.h"
#include "tests/devices/gpu/draw_fixture.h"
#include "tests/devices/gpu/triangle_member_table.h"
#include "tests/devices/gpu/triangle_random.h"

namespace {

// One corner of a polygon as a command carries it.
struct Corner {
  std::int32_t x, y;
  std::uint32_t u = 0, v = 0;
  std::uint32_t colour = 0x808080;
};

// The GP0 words of polygon `command` over its three or four corners: the
// colour (first corner, and every corner of a Gouraud polygon), the
// position, and for a textured polygon the texture word, whose upper half
// is the CLUT on the first corner and the texture page on the second.
std::vector<std::uint32_t> polygonWords(std::uint32_t command, const std::vector<Corner>& corners,
                                        std::uint32_t clut = 0, std::uint32_t page = 0) {
  std::vector<std::uint32_t> words;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const Corner& c = corners[i];
    if (i == 0) {
      words.push_back((command << 24) | (c.colour & 0xFFFFFF));
    } else if (command & 0x10) {
      words.push_back(c.colour);
    }
    words.push_back((static_cast<std::uint32_t>(c.x) & 0xFFFF) | (static_cast<std::uint32_t>(c.y) << 16));
    if (command & 0x04) words.push_back(c.u | (c.v << 8) | ((i == 0 ? clut : i == 1 ? page : 0) << 16));
  }
  return words;
}

// The words of a quad's first part: everything before the fourth corner.
std::vector<std::uint32_t> firstPart(std::uint32_t command, const std::vector<std::uint32_t>& words) {
  const std::size_t perCorner = 1 + ((command >> 2) & 1) + ((command >> 4) & 1);
  const std::size_t flatColour = (command & 0x10) ? 0 : 1;
  return {words.begin(), words.begin() + static_cast<std::ptrdiff_t>(3 * perCorner + flatColour)};
}

// What a member charges before its rasterizer, by first part or second half.
std::int32_t memberCharge(std::uint32_t command, bool secondHalf) {
  const bool gouraud = command & 0x10, textured = command & 0x04;
  const std::int32_t kind = gouraud ? (textured ? 450 : 288) : (textured ? 180 : 0);
  return (secondHalf ? 46 : 82) + kind;
}

using GpuPolygon = GpuDrawTest;

// Corners on one row make triangles the rasterizer draws nothing of and
// charges nothing for, so what is left is the command's own charge: 2 for
// starting, the member's, and a palette load when the CLUT is not cached.
TEST_F(GpuPolygon, ChargesEachPartItsOwnDrawTime) {
  struct Case {
    std::uint32_t command;
    std::uint32_t depth;
    std::int32_t firstPart, whole, refill;
  };
  const Case cases[] = {
      {0x20, 1, 84, 84, 0},     {0x23, 0, 84, 84, 0},     {0x24, 2, 264, 264, 0},   {0x25, 0, 280, 280, 16},
      {0x27, 1, 520, 520, 256}, {0x28, 0, 84, 130, 0},    {0x2B, 2, 84, 130, 0},    {0x2C, 3, 264, 490, 0},
      {0x2D, 0, 280, 506, 16},  {0x2E, 1, 520, 746, 256}, {0x30, 0, 372, 372, 0},   {0x33, 1, 372, 372, 0},
      {0x34, 2, 534, 534, 0},   {0x36, 0, 550, 550, 16},  {0x37, 1, 790, 790, 256}, {0x38, 0, 372, 706, 0},
      {0x3B, 3, 372, 706, 0},   {0x3C, 2, 534, 1030, 0},  {0x3D, 0, 550, 1046, 16}, {0x3F, 1, 790, 1286, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("command 0x{:02X} depth {}", c.command, c.depth));
    gp1(0x00000000);
    area(0, 0, 1023, 511);
    drawMode(0, 0, 0, c.depth);
    std::vector<Corner> corners = {{0, 10, 1, 2}, {10, 10, 3, 4}, {20, 10, 5, 6}};
    if (c.command & 0x08) corners.push_back({30, 10, 7, 8});
    const std::vector<std::uint32_t> words = polygonWords(c.command, corners, 0x1234, c.depth << 7);
    if (c.command & 0x08) {
      EXPECT_EQ(cost(firstPart(c.command, words)), c.firstPart);
      EXPECT_EQ(gpu().InCmd, 2);
      gp1(0x00000000);
      area(0, 0, 1023, 511);
    }
    EXPECT_EQ(cost(words), c.whole);
    EXPECT_EQ(gpu().InCmd, 0);
    // The palette is cached now: the same command again pays no refill.
    EXPECT_EQ(cost(words), c.whole - c.refill);
  }
}

// The first half of a quad holds its three vertices as decoded: 11-bit
// signed positions (bits 11-15 and 27-31 ignored) plus the drawing offset,
// unwrapped; the colour of the first word on every vertex of a flat quad,
// each vertex's own on a Gouraud quad; texel coordinates, and the CLUT
// halfword times 16.
TEST_F(GpuPolygon, FirstHalfHoldsItsDecodedVertices) {
  struct Held {
    std::int32_t x, y, u, v, r, g, b;
  };
  struct Case {
    const char* what;
    std::vector<std::uint32_t> words;
    std::int32_t offsetX, offsetY;
    Held held[3];
    std::uint32_t clut;
  };
  const Case cases[] = {
      {"flat, edge positions",
       {0x28332211, 0xFFFF07FF, 0x04000400, 0x03FF03FF},
       0,
       0,
       {{-1, -1, 0, 0, 0x11, 0x22, 0x33}, {-1024, -1024, 0, 0, 0x11, 0x22, 0x33}, {1023, 1023, 0, 0, 0x11, 0x22, 0x33}},
       0},
      {"flat, ignored bits and an offset",
       {0x2B0000FF, 0xF800F800, 0xF805F80A, 0x0014001E},
       1000,
       -1000,
       {{1000, -1000, 0, 0, 0xFF, 0, 0}, {1010, -995, 0, 0, 0xFF, 0, 0}, {1030, -980, 0, 0, 0xFF, 0, 0}},
       0},
      {"Gouraud, textured",
       {0x3C010203, 0x00100010, 0x81237F80, 0xFF040506, 0x00100040, 0x0000C0D0, 0xAB070809, 0x00400010, 0xFFFF0A0B},
       -5,
       7,
       {{11, 23, 0x80, 0x7F, 3, 2, 1}, {59, 23, 0xD0, 0xC0, 6, 5, 4}, {11, 71, 0x0B, 0x0A, 9, 8, 7}},
       0x81230},
      {"Gouraud, untextured",
       {0x38102030, 0x00000000, 0x00405060, 0x00050005, 0x00708090, 0x000A0000},
       0,
       0,
       {{0, 0, 0, 0, 0x30, 0x20, 0x10}, {5, 5, 0, 0, 0x60, 0x50, 0x40}, {0, 10, 0, 0, 0x90, 0x80, 0x70}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gp1(0x00000000);
    area(0, 0, 1023, 511);
    offset(c.offsetX, c.offsetY);
    gpu().InQuad_clut = 0xDEAD;
    gp0(c.words);
    EXPECT_EQ(gpu().InCmd, 2);
    EXPECT_EQ(gpu().InCmd_CC, c.words[0] >> 24);
    EXPECT_EQ(gpu().InQuad_clut, c.clut);
    EXPECT_TRUE(gpu().InQuad_invalidW);
    for (int i = 0; i < 3; ++i) {
      const TriVertex& v = gpu().InQuad_F3Vertices[i];
      const Held& h = c.held[i];
      SCOPED_TRACE(fmt::format("vertex {}", i));
      EXPECT_EQ(v.x, h.x);
      EXPECT_EQ(v.y, h.y);
      EXPECT_EQ(v.u, h.u);
      EXPECT_EQ(v.v, h.v);
      EXPECT_EQ(v.r, h.r);
      EXPECT_EQ(v.g, h.g);
      EXPECT_EQ(v.b, h.b);
      EXPECT_EQ(v.precise[0], static_cast<float>(h.x));
      EXPECT_EQ(v.precise[1], static_cast<float>(h.y));
      EXPECT_EQ(v.precise[2], 1.0f);
    }
  }
}

// Vertices 1 and 2 are held before the texture-coordinate adjustment of the
// first triangle, vertex 0 after it; the second half adjusts its own
// triangle from the held values.
TEST_F(GpuPolygon, HoldsVerticesOneAndTwoUnadjustedAndVertexZeroAdjusted) {
  struct Case {
    const char* what;
    std::vector<Corner> corners;
    std::int32_t heldV[3];
  };
  const Case cases[] = {
      {"lower row on vertex 2", {{0, 0, 0, 5}, {10, 0, 10, 5}, {0, 1, 0, 0}, {10, 1, 10, 0}}, {5, 5, 0}},
      {"lower row on vertex 0", {{0, 1, 0, 0}, {0, 0, 0, 5}, {10, 0, 10, 5}, {10, 1, 10, 0}}, {4, 5, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drawMode(0, 0, 0, 2);
    const std::vector<std::uint32_t> words = polygonWords(0x2D, c.corners, 0, 2 << 7);
    gp0(firstPart(0x2D, words));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(gpu().InQuad_F3Vertices[i].v, c.heldV[i]) << "vertex " << i;
    gpu().InQuad_F3Vertices[0].precise[2] = 0.5f;
    gp0(std::vector<std::uint32_t>(words.begin() + static_cast<std::ptrdiff_t>(firstPart(0x2D, words).size()),
                                   words.end()));
    EXPECT_EQ(gpu().InCmd, 0);
    EXPECT_EQ(gpu().InQuad_F3Vertices[0].precise[2], 1.0f);
    for (int i = 1; i < 3; ++i) EXPECT_EQ(gpu().InQuad_F3Vertices[i].v, c.heldV[i]) << "vertex " << i;
  }
}

// A state saved between the halves of a quad finishes the quad exactly as
// an uninterrupted one, for every quad command at every texture depth,
// whether it is loaded into a fresh core or into one that has drawn
// meanwhile with another palette: the second half draws from the palette
// the first half loaded, which only the state carries.
TEST_F(GpuPolygon, StateSavedBetweenTheHalvesFinishesTheQuad) {
  constexpr std::uint32_t kClut = (480u << 6) | 4;     // row 480, column 64
  constexpr std::uint32_t kOtherClut = (481u << 6) | 7;
  const std::vector<Corner> corners = {{40, 30, 10, 20, 0x203040},
                                       {140, 50, 90, 25, 0x80FF10},
                                       {30, 120, 5, 99, 0x0000FF},
                                       {150, 140, 99, 90, 0xFFFFFF}};
  TriangleRandom(28).fillVram(gpu());
  const std::vector<std::uint16_t> noise(gpu().GPURAM, gpu().GPURAM + kGpuVramWidth * kGpuVramHeight);
  int checked = 0;
  for (const std::uint32_t family : {0x28u, 0x38u}) {
    for (std::uint32_t command = family; command < family + 8; ++command) {
      const bool textured = command & 0x04;
      for (const std::uint32_t depth : textured ? std::vector<std::uint32_t>{0, 1, 2} : std::vector<std::uint32_t>{2}) {
        SCOPED_TRACE(fmt::format("command 0x{:02X} depth {}", command, depth));
        const auto start = [&] {
          GPU_Power();
          gpu().DrawTimeAvail = kBudget;
          area(0, 0, 1023, 511);
          std::copy(noise.begin(), noise.end(), gpu().GPURAM);
          drawMode(1, 9, 0, depth, 0, true);
        };
        const std::vector<std::uint32_t> words = polygonWords(command, corners, kClut, 9 | (1 << 5) | (depth << 7));
        const std::vector<std::uint32_t> first = firstPart(command, words);
        const std::vector<std::uint32_t> second(words.begin() + static_cast<std::ptrdiff_t>(first.size()),
                                                words.end());
        start();
        gp0(words);
        const std::vector<std::uint16_t> whole(gpu().GPURAM, gpu().GPURAM + kGpuVramWidth * kGpuVramHeight);

        for (const bool fresh : {true, false}) {
          SCOPED_TRACE(fresh ? "loaded into a fresh core" : "loaded into a core that drew meanwhile");
          start();
          gp0(first);
          StateBuffer stream;
          ASSERT_EQ(GPU_StateAction(&stream, 0), 1) << VRSS_LastError();
          GPU_State* const other = fresh ? GPU_NewState() : nullptr;
          if (fresh) {
            GPU_BindState(other);
            ASSERT_TRUE(GPU_Init(false, 0, 239, 0));
            GPU_Power();
          } else {
            GPU_Power();
            gpu().DrawTimeAvail = kBudget;
            area(0, 0, 1023, 511);
            const std::uint32_t otherDepth = depth == 1 ? 0 : 1;
            drawMode(0, 0, 0, otherDepth);
            gp0(polygonWords(0x2C, {{0, 0}, {50, 0}, {0, 50}, {50, 50}}, kOtherClut, otherDepth << 7));
          }
          stream.cursor = 0;
          ASSERT_EQ(GPU_StateAction(&stream, 1), 1) << VRSS_LastError();
          VRSS_FreeBuffer(&stream);
          EXPECT_EQ(GPU_CurState()->InCmd, 2);
          gp0(second);
          EXPECT_EQ(GPU_CurState()->InCmd, 0);
          EXPECT_TRUE(std::equal(whole.begin(), whole.end(), GPU_get_vram()));
          if (fresh) {
            GPU_FreeState(other);
            GPU_BindState(state_);
          }
          ++checked;
        }
      }
    }
  }
  EXPECT_EQ(checked, 2 * (8 + 8 * 3));
}

// GP1 0x01 between the halves drops the second half: the next word starts
// a command of its own, and the held quad stays as it was.
TEST_F(GpuPolygon, CommandBufferResetDropsAPendingSecondHalf) {
  gp0(polygonWords(0x2C, {{0, 0, 1, 2}, {10, 0, 3, 4}, {0, 10, 5, 6}}, 0x0042, 2 << 7));
  ASSERT_EQ(gpu().InCmd, 2);
  gpu().killQuadPart = 1;
  gp1(0x01000000);
  EXPECT_EQ(gpu().InCmd, 0);
  gp0(0xE3000000 | 7);
  EXPECT_EQ(gpu().ClipX0, 7);
  EXPECT_EQ(gpu().InQuad_F3Vertices[2].y, 10);
  EXPECT_EQ(gpu().InQuad_clut, 0x420u);
  EXPECT_EQ(gpu().killQuadPart, 1u);
}

// Vertices 511 rows or 1023 columns apart are drawn, 512 and 1024 apart are
// dropped, for each pair of a triangle and whatever the drawing offset. A
// dropped triangle pays the command's charge and nothing more.
TEST_F(GpuPolygon, DropsTrianglesOverTheSizeLimits) {
  struct Case {
    int pair;  // 0: vertices 0 and 2, 1: 1 and 2, 2: 0 and 1
    bool vertical;
    std::int32_t apart;
    bool drawn;
  };
  const Case cases[] = {
      {0, true, 511, true},    {0, true, 512, false},   {1, true, 511, true},   {1, true, 512, false},
      {2, true, 511, true},    {2, true, 512, false},   {0, false, 1023, true}, {0, false, 1024, false},
      {1, false, 1023, true},  {1, false, 1024, false}, {2, false, 1023, true}, {2, false, 1024, false},
      {0, false, 2047, false},
  };
  constexpr int kPairs[3][2] = {{0, 2}, {1, 2}, {0, 1}};
  for (std::uint32_t command : {0x20u, 0x26u, 0x29u, 0x2Cu, 0x31u, 0x35u, 0x3Au, 0x3Fu}) {
    for (const Case& c : cases) {
      for (const auto& shift : {std::pair{0, 0}, std::pair{300, 200}}) {
        SCOPED_TRACE(fmt::format("command 0x{:02X}, pair {}, {} {} apart, offset {}", command, c.pair,
                                 c.vertical ? "rows" : "columns", c.apart, shift.first));
        offset(shift.first, shift.second);
        // The far pair spans the distance; the third vertex lies between.
        const std::int32_t low = c.vertical ? 0 : -1024 + (c.apart == 2047 ? 0 : 512);
        std::int32_t along[3];
        along[kPairs[c.pair][0]] = low;
        along[kPairs[c.pair][1]] = low + c.apart;
        along[3 - kPairs[c.pair][0] - kPairs[c.pair][1]] = low + c.apart / 2;
        std::vector<Corner> corners;
        const std::int32_t across[3] = {20, 60, 35};
        for (int i = 0; i < 3; ++i) {
          corners.push_back(c.vertical ? Corner{across[i], along[i]} : Corner{along[i], across[i]});
        }
        drawMode(0, 0, 0, 2);
        std::vector<std::uint32_t> words = polygonWords(command, corners, 0, 2 << 7);
        gpu().killQuadPart = 0;
        const std::int32_t charged = cost(words);
        EXPECT_EQ(charged > 2 + memberCharge(command, false), c.drawn) << charged;
        if (command & 0x08) {
          EXPECT_EQ(gpu().killQuadPart, c.drawn ? 0u : 1u);
          gp1(0x01000000);
        }
      }
    }
  }
}

// A dropped triangle has still cleared a killQuadPart of 3 and loaded its
// palette; a quad whose first triangle is dropped still draws its second.
TEST_F(GpuPolygon, DroppedTriangleStillClearsAndRefills) {
  gpu().killQuadPart = 3;
  drawMode(0, 0, 0, 1);
  const std::int32_t charged = cost(polygonWords(0x24, {{0, 0}, {10, 0}, {0, 600}}, 0x0123, 1 << 7));
  EXPECT_EQ(charged, 2 + 262 + 256);
  EXPECT_EQ(gpu().killQuadPart, 0u);
  EXPECT_EQ(gpu().CLUT_Cache_Tag, 0x10123u);

  offset(0, -300);
  gp0(polygonWords(0x28, {{0, 0, 0, 0, 0xFFFFFF}, {0, 520}, {50, 520}, {50, 600}}));
  EXPECT_EQ(gpu().InCmd, 0);
  EXPECT_EQ(gpu().killQuadPart, 1u);
  EXPECT_EQ(pixel(10, 100), 0);
  EXPECT_EQ(pixel(48, 290), 0x7FFF);
}

// killQuadPart takes bit 0 for a dropped first triangle and bit 1 for a
// dropped second one, and only a value of 3 is cleared, at the start of the
// next polygon of any family.
TEST_F(GpuPolygon, KillQuadPartRemembersDroppedHalvesUntilBothAreSet) {
  const std::vector<Corner> small = {{0, 0}, {10, 0}, {0, 10}, {10, 10}};
  const std::vector<Corner> firstTooTall = {{0, 0}, {0, 520}, {50, 520}, {50, 600}};
  const std::vector<Corner> secondTooTall = {{0, 0}, {0, 10}, {50, 10}, {50, 600}};
  const std::vector<Corner> bothTooTall = {{0, 0}, {0, 600}, {50, 600}, {50, 0}};
  struct Step {
    std::uint32_t command;
    const std::vector<Corner>* corners;
    std::uint32_t killQuadPart;
  };
  // Both halves dropped from 2: the first half makes it 3, which the
  // second half clears before it sets its own bit.
  const Step steps[] = {
      {0x38, &firstTooTall, 1},  {0x20, &small, 1},         {0x28, &small, 1},
      {0x3C, &secondTooTall, 3}, {0x30, &small, 0},         {0x2D, &bothTooTall, 3},
      {0x24, &firstTooTall, 0},  {0x2C, &secondTooTall, 2}, {0x3D, &bothTooTall, 2},
  };
  drawMode(0, 0, 0, 2);
  for (const Step& step : steps) {
    SCOPED_TRACE(fmt::format("command 0x{:02X}", step.command));
    std::vector<Corner> corners = *step.corners;
    if (!(step.command & 0x08)) corners.resize(3);
    gp0(polygonWords(step.command, corners, 0, 2 << 7));
    EXPECT_EQ(gpu().InCmd, 0);
    EXPECT_EQ(gpu().killQuadPart, step.killQuadPart);
  }
}

// The limits hold per triangle: a quad 600 rows tall whose two triangles
// are each less than 512 rows tall draws both.
TEST_F(GpuPolygon, QuadTallerThanTheLimitDrawsBothOfItsTriangles) {
  offset(0, -100);
  gp0(polygonWords(0x28, {{0, 0, 0, 0, 0xFFFFFF}, {100, 300}, {-100, 300}, {0, 600}}));
  EXPECT_EQ(gpu().killQuadPart, 0u);
  EXPECT_EQ(pixel(0, 100), 0x7FFF);
  EXPECT_EQ(pixel(0, 400), 0x7FFF);
}

// A polygon runs only once its words are all in: the first part after the
// row's word count, a quad's second half after 1 + textured + Gouraud more
// words, whatever those words look like; neither starts while the draw-time
// budget is negative.
TEST_F(GpuPolygon, PartsWaitForAllTheirWordsAndForTheBudget) {
  for (std::uint32_t command = 0x20; command <= 0x3F; ++command) {
    SCOPED_TRACE(fmt::format("command 0x{:02X}", command));
    gp1(0x01000000);
    drawMode(0, 0, 0, 2);
    std::vector<Corner> corners = {{0, 0}, {10, 0}, {0, 10}, {10, 10}};
    if (!(command & 0x08)) corners.resize(3);
    const std::vector<std::uint32_t> words = polygonWords(command, corners, 0, 2 << 7);
    const std::vector<std::uint32_t> first = firstPart(command, words);
    ASSERT_EQ(first.size(), Commands[command]->WordCount);
    const std::uint64_t firstParts = corvane_gpu_census[3], halves = corvane_gpu_census[4];
    for (std::size_t i = 0; i + 1 < first.size(); ++i) gp0(first[i]);
    EXPECT_EQ(corvane_gpu_census[3], firstParts);
    gpu().DrawTimeAvail = -1;
    gp0(first.back());
    EXPECT_EQ(corvane_gpu_census[3], firstParts);
    EXPECT_EQ(corvane_gpu_fifo_depth(), first.size());
    gpu().DrawTimeAvail = kBudget;
    gp0(0xE3000000);  // untimed: it waits behind the polygon, which now runs
    EXPECT_EQ(corvane_gpu_census[3], firstParts + 1);
    if (!(command & 0x08)) continue;
    EXPECT_EQ(gpu().InCmd, 2);
    // The clip word queued behind the first part is the second half's first word.
    std::vector<std::uint32_t> rest(words.begin() + static_cast<std::ptrdiff_t>(first.size()), words.end());
    rest.erase(rest.begin());
    for (std::size_t i = 0; i + 1 < rest.size(); ++i) gp0(rest[i]);
    EXPECT_EQ(corvane_gpu_census[4], halves);
    gpu().DrawTimeAvail = -1;
    if (!rest.empty()) gp0(rest.back());
    EXPECT_EQ(corvane_gpu_census[4], halves);
    gpu().DrawTimeAvail = kBudget;
    GPU_RunFifo(gpu());
    EXPECT_EQ(corvane_gpu_census[4], halves + 1);
    EXPECT_EQ(gpu().InCmd, 0);
    EXPECT_EQ(corvane_gpu_fifo_depth(), 0u);
  }
}

// A textured polygon's own page picks its blend and depth, and stays for
// the commands after it; an untextured one draws by what is left there.
TEST_F(GpuPolygon, TexturedCommandsPickTheirOwnTexturePage) {
  constexpr std::uint32_t kPage = 10;                      // column 640
  constexpr std::uint32_t kClut = (480u << 6) | 2;         // row 480, column 32
  pixel(640, 0) = 0x0101;                                  // 8-bit texels of index 1
  pixel(32 + 1, 480) = 0x8000 | (4 << 10) | (4 << 5) | 4;  // semi-transparent
  for (int y = 100; y < 120; ++y) {
    for (int x = 100; x < 120; ++x) pixel(x, y) = (8 << 10) | (8 << 5) | 8;
  }
  pixel(101, 101) = 0x8000;
  drawMode(0, 0, 0, 0);
  mask(false, true);
  // Command 0x27 with a page of abr 2 (subtract) and depth 1 (8-bit), mask
  // evaluation on: the raw, subtractive, 8-bit, mask-testing member.
  gp0(polygonWords(0x27, {{100, 100}, {110, 100}, {100, 110}}, kClut, kPage | (2 << 5) | (1 << 7)));
  EXPECT_EQ(gpu().abr, 2u);
  EXPECT_EQ(gpu().TexMode, 1u);
  EXPECT_EQ(gpu().CLUT_Cache_Tag, 0x10000u | kClut);
  EXPECT_EQ(pixel(102, 102), 0x8000 | (4 << 10) | (4 << 5) | 4);
  EXPECT_EQ(pixel(101, 101), 0x8000);
  // An untextured semi-transparent triangle now subtracts too.
  mask(false, false);
  gp0(polygonWords(0x22, {{110, 110, 0, 0, 0x101010}, {118, 110}, {110, 118}}));
  EXPECT_EQ(pixel(111, 111), (6 << 10) | (6 << 5) | 6);
  // Depth bits 3 reach the 15-bit member: the palette stays, the texel is
  // read as a colour.
  pixel(644, 0) = 0x0421;
  gp0(polygonWords(0x25, {{100, 200, 4}, {110, 200, 4}, {100, 210, 4}}, 0x7777, kPage | (3 << 7)));
  EXPECT_EQ(gpu().CLUT_Cache_Tag, 0x10000u | kClut);
  EXPECT_EQ(pixel(101, 201), 0x0421);
}

// A textured polygon's page halfword leaves the core as applying the same
// halfword by itself would: the page, blend, depth and (when changes are
// allowed) the disable bit, the window terms, the draw-state generation and
// the texture cache, whether the halfword repeats what is in force or
// differs from it in any one field.
TEST_F(GpuPolygon, PolygonPageAppliesAsThePageHalfwordItself) {
  struct Case {
    const char* name;
    std::uint32_t inForce;  // draw-mode bits 0 to 11
    bool allowDisable;
    std::uint32_t window;  // texture-window bits 0 to 19
    std::uint32_t page;
  };
  constexpr std::uint32_t kPage = 5 | (1 << 4) | (1 << 5) | (1 << 7);
  const Case cases[] = {
      {"repeated", kPage, false, 0, kPage},
      {"repeated in a window", kPage, false, 0x8421F, kPage},
      {"other column", kPage, false, 0x8421F, kPage ^ 0x3},
      {"other row", kPage, false, 0, kPage ^ 0x10},
      {"other blend", kPage, false, 0, kPage ^ (3 << 5)},
      {"8-bit to 4-bit", kPage, false, 0x8421F, kPage & ~(3u << 7)},
      {"15-bit to the other 15-bit", kPage | (3 << 7), false, 0, kPage | (2 << 7)},
      {"15-bit to 4-bit in a window", kPage | (3 << 7), false, 0x8421F, kPage & ~(3u << 7)},
      {"disable bit, changes refused", kPage, false, 0, kPage | (1 << 11)},
      {"disable bit, changes allowed", kPage, true, 0, kPage | (1 << 11)},
      {"disable bit repeated", kPage | (1 << 11), true, 0, kPage | (1 << 11)},
      {"disable bit cleared", kPage | (1 << 11), true, 0, kPage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gp1(0x00000000);
    area(0, 0, 1023, 511);
    gp1(0x09000000 | (c.allowDisable ? 1u : 0u));
    gp0(0xE1000000 | c.inForce);
    gp0(0xE2000000 | c.window);
    for (TexCacheEntry& entry : gpu().TexCache) entry.Tag = 4;
    GPU_State expected = gpu();
    SetTPage(expected, c.page);
    // Too tall to draw: nothing but the page can reach the texture cache.
    gp0(polygonWords(0x24, {{0, 0}, {10, 0}, {0, 600}}, 0, c.page));
    EXPECT_EQ(gpu().TexPageX, expected.TexPageX);
    EXPECT_EQ(gpu().TexPageY, expected.TexPageY);
    EXPECT_EQ(gpu().abr, expected.abr);
    EXPECT_EQ(gpu().TexMode, expected.TexMode);
    EXPECT_EQ(gpu().TexDisable, expected.TexDisable);
    EXPECT_EQ(gpu().TexWindowXAnd, expected.TexWindowXAnd);
    EXPECT_EQ(gpu().TexWindowXAdd, expected.TexWindowXAdd);
    EXPECT_EQ(gpu().TexWindowYAnd, expected.TexWindowYAnd);
    EXPECT_EQ(gpu().TexWindowYAdd, expected.TexWindowYAdd);
    EXPECT_EQ(gpu().DrawStateGeneration, expected.DrawStateGeneration);
    EXPECT_EQ(gpu().TexCache[0].Tag, expected.TexCache[0].Tag);
  }
}

// A state fresh from its constructor already holds the window terms of its
// zero window and page, so a page in force that matches it needs no refresh.
TEST(GpuStateFresh, HoldsTheWindowTermsOfItsZeroWindow) {
  auto fresh = std::make_unique<GPU_State>();
  auto recomputed = std::make_unique<GPU_State>(*fresh);
  RecalcTexWindowStuff(*recomputed);
  EXPECT_EQ(fresh->TexWindowXAnd, recomputed->TexWindowXAnd);
  EXPECT_EQ(fresh->TexWindowXAdd, recomputed->TexWindowXAdd);
  EXPECT_EQ(fresh->TexWindowYAnd, recomputed->TexWindowYAnd);
  EXPECT_EQ(fresh->TexWindowYAdd, recomputed->TexWindowYAdd);
}

// Every member decodes its words into the vertices they name and hands
// them, after its palette load and texture-coordinate adjustment, to the
// rasterizer of its own letters: the pixels, the charges and the palette
// are those of that rasterizer drawing those vertices.
TEST_F(GpuPolygon, EveryMemberDrawsWhatItsOwnRasterizerDrawsFromTheDecodedVertices) {
  std::map<std::string, const TriangleMemberEntry*> rasterizers;
  for (const TriangleMemberEntry& entry : triangleMembers()) rasterizers[entry.suffix] = &entry;
  TriangleRandom rng(14);
  int checked = 0;
  for (int nv = 3; nv <= 4; ++nv) {
    for (const TriangleMemberEntry& member : triangleMembers()) {
      const triangle_reference::Mode m = member.mode;
      const std::uint32_t command = 0x20 | (m.g << 4) | ((nv == 4) << 3) | (m.t << 2) | ((m.blend != 0) << 1) |
                                    (m.t ? (m.tm == 0) : rng.below(2));
      const std::uint32_t abr = m.blend ? m.blend - 1 : rng.below(4);
      const std::uint32_t depth = m.t && m.mo == 2 ? 2 + rng.below(2) : m.t ? m.mo : rng.below(4);
      const std::uint32_t page = rng.below(16) | (rng.below(2) << 4) | (abr << 5) | (depth << 7);
      const std::uint32_t clut = rng.next() & 0xFFFF;
      SCOPED_TRACE(fmt::format("NV{} {} command 0x{:02X}", nv, member.suffix, command));
      GPU_Power();
      gpu().DrawTimeAvail = kBudget;
      rng.fillVram(gpu());
      area(0, 0, 1023, 511);
      offset(rng.between(-50, 50), rng.between(-50, 50));
      gp0(0xE1000000 | (m.t ? rng.below(512) : page) | (rng.below(2) << 9));
      mask(rng.below(2), m.me);
      std::vector<Corner> corners;
      for (int i = 0; i < nv; ++i) {
        corners.push_back({rng.between(20, 120), rng.between(20, 100), static_cast<std::uint32_t>(rng.below(256)),
                           static_cast<std::uint32_t>(rng.below(256)), rng.next() & 0xFFFFFF});
      }
      // The words, with random bits wherever the decoder ignores them:
      // above the 11-bit coordinates, above the later colours and in the
      // upper half of the texture words after the second.
      std::vector<std::uint32_t> words;
      for (int i = 0; i < nv; ++i) {
        const Corner& c = corners[static_cast<std::size_t>(i)];
        if (i == 0) {
          words.push_back((command << 24) | c.colour);
        } else if (m.g) {
          words.push_back(c.colour | (rng.next() & 0xFF000000));
        }
        words.push_back((static_cast<std::uint32_t>(c.x) & 0x7FF) | ((static_cast<std::uint32_t>(c.y) & 0x7FF) << 16) |
                        (rng.next() & 0xF800F800));
        if (m.t) {
          const std::uint32_t high = i == 0 ? clut : i == 1 ? page : rng.next() >> 16;
          words.push_back(c.u | (c.v << 8) | (high << 16));
        }
      }

      auto expected = std::make_unique<GPU_State>(gpu());
      std::vector<std::uint16_t> expectedVram(gpu().GPURAM, gpu().GPURAM + kGpuVramWidth * kGpuVramHeight);
      expected->GPURAM = expectedVram.data();
      ASSERT_EQ(corvane_gpu_fifo_depth(), 0u);

      gp0(words);

      GPU_State& e = *expected;
      GPU_ChargeDrawTime(e, 2);
      if (m.t) SetTPage(e, page);
      TriVertex decoded[4] = {};
      for (int i = 0; i < nv; ++i) {
        const Corner& c = corners[static_cast<std::size_t>(i)];
        const std::uint32_t colour = m.g ? c.colour : corners[0].colour;
        decoded[i] = {c.x + e.OffsX,
                      c.y + e.OffsY,
                      m.t ? static_cast<std::int32_t>(c.u) : 0,
                      m.t ? static_cast<std::int32_t>(c.v) : 0,
                      static_cast<std::int32_t>(colour & 0xFF),
                      static_cast<std::int32_t>((colour >> 8) & 0xFF),
                      static_cast<std::int32_t>((colour >> 16) & 0xFF),
                      {static_cast<float>(c.x + e.OffsX), static_cast<float>(c.y + e.OffsY), 1.0f}};
      }
      for (int half = 0; half < nv - 2; ++half) {
        GPU_ChargeDrawTime(e, static_cast<std::uint32_t>(memberCharge(command, half == 1)));
        if (half == 0 && m.t && m.mo == 0) Update_CLUT_Cache_TM0(e, clut);
        if (half == 0 && m.t && m.mo == 1) Update_CLUT_Cache_TM1(e, clut);
        TriVertex triangle[3] = {decoded[half], decoded[half + 1], decoded[half + 2]};
        if (m.t) Calc_UVOffsets_Adjust_Verts(e, triangle, nv);
        drawWithMember(*rasterizers.at(member.suffix), e, triangle, false);
      }

      EXPECT_EQ(gpu().InCmd, 0);
      EXPECT_EQ(gpu().DrawTimeAvail, e.DrawTimeAvail);
      EXPECT_EQ(gpu().CLUT_Cache_Tag, e.CLUT_Cache_Tag);
      EXPECT_EQ(std::memcmp(gpu().CLUT_Cache, e.CLUT_Cache, sizeof e.CLUT_Cache), 0);
      EXPECT_TRUE(std::equal(expectedVram.begin(), expectedVram.end(), gpu().GPURAM));
      ++checked;
    }
  }
  EXPECT_EQ(checked, 280);
}

}  // namespace
