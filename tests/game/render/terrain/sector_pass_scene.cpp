/*
 * Lays out a synthetic terrain scene in guest RAM and the GTE. kGlobals and kFacts name fixed
 * guest addresses. detailVertex and farVertex turn a chosen depth and spread into packed vertex
 * words. setFarMesh, placeSector and placeList write far data, sector records and zero-ended
 * lists. Scene's constructor pokes the cursor, bin bounds, rotation matrix and texture table,
 * empties the detail, translucent and far lists, and loads the same rotation, screen centre and
 * projection distance into the GTE. A test fills a Sector, calls setFarMesh before placeSector
 * (which reads farWord and farData), then drives frame.
 */
#include "tests/game/render/terrain/sector_pass_scene.h"

#include "game/render/terrain/terrain_facts.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/cpu/vertex_places.h"
#include "tests/support/native_harness.h"

namespace sector_passes_test {

using test_support::poke32;

const zolte::guest_render_globals::Globals kGlobals = {
    .primitiveCursor = kCursorWord,
    .firstBin = kFirstBinWord,
    .lastBin = kLastBinWord,
    .cameraRotation = kRotation,
    .cameraPosition = kCamera,
};

const zolte::guest_terrain::Facts kFacts = {
    .fogColour = kFogColour,
    .fadedColours = kFadedColours,
    .textureTable = kTextureTableWord,
    .fogFactor = kFogFactorWord,
    .farLimit = kFarLimitWord,
};

namespace {

// x from VX, y from VY, depth 2 VZ + VX / 4.
constexpr std::uint32_t kRotationWords[5] = {0x1000, 0, 0x1000, 0x400, 0x2000};
// GTE control registers 24 and 25 take the screen offset in 16.16 fixed point, so the constructor
// shifts these left by 16. A vertex straight ahead lands at (256, 120).
constexpr std::uint32_t kScreenCentreX = 256;
constexpr std::uint32_t kScreenCentreY = 120;
constexpr std::uint32_t kProjectionDistance = 256;

}  // namespace

// VZ = origin + 4 x ahead and VX = -4 x horizontal, so the depth is
// 2 origin + 8 ahead - horizontal.
std::uint32_t detailVertex(std::uint32_t origin, std::uint32_t depth, std::uint32_t across, std::uint32_t up) {
  // The low three bits make depth - 2 origin + horizontal a multiple of 8, so the division is
  // exact and 2 origin + 8 ahead - horizontal gives depth back. Example: origin 100, depth 300,
  // across 5 gives (200 - 300) & 7 = 4 and horizontal 44. Then ahead is (300 - 200 + 44) / 8 = 18,
  // and 200 + 144 - 44 = 300. Keeping across below 256 keeps horizontal under 2048, inside its
  // field.
  const std::uint32_t horizontal = 8 * across + ((2 * origin - depth) & 7);
  const std::uint32_t ahead = (depth - 2 * origin + horizontal) / 8;
  return ahead << 21 | horizontal << 10 | up;
}

// VZ = ahead and VX = -4 x sideways: the depth is 2 ahead - sideways.
std::uint32_t farVertex(std::uint32_t depth, std::uint32_t across, std::uint32_t up) {
  // Adding depth's low bit makes depth + sideways even. For example, depth 101 and across 3 give
  // sideways 7 and VZ 54, and 2 x 54 - 7 = 101.
  const std::uint32_t sideways = 2 * across + (depth & 1);
  return ((depth + sideways) / 2) << 21 | (4 * sideways) << 10 | up;
}

void setFarMesh(Sector& sector, const FarMesh& mesh) {
  // The three counts fill bits 0-7, 8-15 and 16-23 unmasked, so each must stay below 256 or it
  // spills into the next field. vertexCount lets a test state a count that differs from the list.
  const std::uint32_t count = mesh.vertexCount.value_or(static_cast<std::uint32_t>(mesh.vertices.size()));
  sector.farWord = count | static_cast<std::uint32_t>(mesh.colours.size()) << 8 |
                   static_cast<std::uint32_t>(mesh.polygons.size()) << 16 | mesh.selector << 24 |
                   (mesh.unfaded ? 0x80000000 : 0);
  // Far data runs vertices, then colours, then two words per polygon.
  sector.farData = mesh.vertices;
  sector.farData.insert(sector.farData.end(), mesh.colours.begin(), mesh.colours.end());
  for (const FarPolygon& p : mesh.polygons) {
    sector.farData.push_back(p.vertices);
    sector.farData.push_back(p.colours);
  }
}

void placeSector(Core& core, std::uint32_t address, const Sector& sector) {
  // The count word at +20 carries the far data's word count in bits 24-31, which is how far past
  // +28 the detail vertices start. No header word holds the far colour count.
  const std::uint32_t vertexCount = sector.vertexCount.value_or(static_cast<std::uint32_t>(sector.vertices.size()));
  poke32(core, address + 8, sector.depthOrigin << 14);
  poke32(core, address + 12, sector.slotIndex);
  poke32(core, address + 16, sector.farWord);
  poke32(core, address + 20,
         vertexCount | static_cast<std::uint32_t>(sector.nearColours.size()) << 8 |
             static_cast<std::uint32_t>(sector.polygons.size()) << 16 |
             static_cast<std::uint32_t>(sector.farData.size()) << 24);
  poke32(core, address + 24, 0xFFFFFFFF);
  std::uint32_t at = address + 28;
  // Each put advances at by the bytes it wrote, so the parts abut in the order below.
  const auto put = [&](const std::vector<std::uint32_t>& words) {
    test_support::pokeWords(core, at, words);
    at += 4 * static_cast<std::uint32_t>(words.size());
  };
  put(sector.farData);
  put(sector.vertices);
  put(sector.nearColours);
  put(sector.farColours);
  // Each polygon takes four words, its third word zero.
  for (const Polygon& p : sector.polygons) put({p.vertices, p.colours, 0, p.flags});
}

// The terminating 0 means no entry can be 0; an empty list is that single word.
void placeList(Core& core, std::uint32_t address, const std::vector<std::uint32_t>& words) {
  test_support::pokeWords(core, address, words);
  poke32(core, address + 4 * static_cast<std::uint32_t>(words.size()), 0);
}

Scene::Scene()
    : frame{.core = m.core,
            .facts = kFacts,
            .globals = kGlobals,
            .bounds = {0, 512, 0x000D0000, 0x00E40000},
            .emit = emit,
            .scratch = kScratch,
            .cursor = kPackets,
            .bins = kBins,
            .textures = kTextures,
            .fineList = kFineList,
            .coarseList = kCoarseList} {
  // The cursor starts at the packet buffer, and first and last bin both point at the bins.
  poke32(core, kCursorWord, kPackets);
  poke32(core, kFirstBinWord, kBins);
  poke32(core, kLastBinWord, kBins);
  // The rotation goes both into guest RAM here and into the GTE below, so the two agree.
  test_support::pokeWords(core, kRotation, kRotationWords);
  poke32(core, kTextureTableWord, kTextures);
  // Texture i: CLUT 0x7800 + i and texels at (32i, 0); page 0x0010 + i.
  for (std::uint32_t i = 0; i < 8; ++i) {
    // Entries are 48 bytes apart, and only their first four words are written.
    const std::uint32_t entry = kTextures + 48 * i;
    poke32(core, entry, (0x7800 + i) << 16 | (32 * i));
    poke32(core, entry + 4, (0x0010 + i) << 16 | 0x1F00 | (32 * i + 0x1F));
    poke32(core, entry + 8, (0x7880 + i) << 16 | (32 * i));
    poke32(core, entry + 12, (0x0090 + i) << 16 | 0x1F00 | (32 * i + 0x1F));
  }
  // The lists start empty, so a pass that walks one a test left alone stops at its first word.
  placeList(core, kDetailList, {});
  placeList(core, kTranslucentList, {});
  placeList(core, kFarList, {});

  psx::cpu::Gte& gte = core.gte();
  gte.loadRotation(kRotationWords);
  gte.writeControl(24, kScreenCentreX << 16);
  gte.writeControl(25, kScreenCentreY << 16);
  gte.writeControl(26, kProjectionDistance);
}

void Scene::trackPlaces() { core.vertexPlaces().track(true); }

std::vector<std::uint32_t> Scene::packet(std::uint32_t address, std::size_t words) {
  return test_support::peekWords(core, address, words);
}

// Each bin is two words, 8 bytes apart.
std::vector<std::uint32_t> Scene::bin(std::uint32_t index) { return test_support::peekWords(core, kBins + 8 * index, 2); }

}  // namespace sector_passes_test
