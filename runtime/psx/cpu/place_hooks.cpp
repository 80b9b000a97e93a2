/*
 * Follows packed GTE screen words as guest code copies them, so each copy of a projected vertex
 * word keeps the place recorded for it. transferredPlace starts a trail when MFC2 reads a screen
 * register whose word still matches the projection. loadedPlace and storedPlace then pass that
 * place through guest registers and memory via VertexPlaces. A load, MFC2 or CFC2 that overwrites
 * a register without a matching place clears it. A CTC2 to TRZ is handled before the tracking
 * check: it copies any carried adjustments into the GTE and closes the open face.
 */
#include "runtime/psx/cpu/place_hooks.h"

#include <algorithm>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/cpu/guest_writer_latch.h"
#include "runtime/psx/cpu/vertex_places.h"

namespace psx::cpu {
namespace {

constexpr std::uint32_t kLw = 0x23;
constexpr std::uint32_t kSw = 0x2B;
constexpr std::uint32_t kSwc2 = 0x3A;
constexpr std::uint32_t kMfc2 = 0;
constexpr std::uint32_t kCfc2 = 2;
constexpr std::uint32_t kCtc2 = 6;
constexpr std::uint32_t kTranslationZ = 7;

unsigned rtOf(std::uint32_t instruction) { return (instruction >> 16) & 31; }

bool screenRegister(unsigned r) { return r >= 12 && r <= 15; }

// The place of a screen FIFO register while it still holds `value`; SXYP
// reads the newest slot.
std::optional<NotedPlace> projectedPlace(Core& core, unsigned r, std::uint32_t value) {
  // Registers 12 to 15 map to slots 0, 1, 2 and 2. For r = 15, min gives 14, so the slot is 2, the
  // newest.
  const psx::gte::ProjectedVertex vertex = core.gte().projected(std::min(r, 14u) - 12);
  // A word the guest has since changed no longer matches the projection, so it gets no place.
  if (vertex.screen != value) return std::nullopt;
  return NotedPlace{.x = vertex.x,
                    .y = vertex.y,
                    .depth = vertex.depth,
                    .step = vertex.step,
                    .tag = vertex.tag,
                    .site = core.guestWriterLatch().function()};
}

}  // namespace

void loadedPlace(Core& core, std::uint32_t instruction, std::uint32_t address, std::uint32_t value) {
  VertexPlaces& places = core.vertexPlaces();
  const std::uint32_t opcode = instruction >> 26;
  // Only opcodes 0x20 to 0x26 are handled here; every other instruction passes through untouched.
  if (!places.tracking() || opcode < 0x20 || opcode >= 0x27) return;
  const unsigned rt = rtOf(instruction);
  // Any load in that span other than a full word leaves a value that is not a tracked word, so rt
  // loses its place.
  if (opcode != kLw) {
    places.drop(rt);
    return;
  }
  if (places.sortsFacesWith(instruction)) places.faceLoaded({core.guestWriterLatch().function(), instruction, value});
  // r0 never holds a value. Work is needed only when the slot holds a place or when rt's old place
  // must be replaced.
  if (rt == 0 || (!places.carries(rt) && !places.placed(VertexPlaces::slot(address)))) return;
  places.loadedPlaced(rt, places.at(address, value), value);
}

void storedPlace(Core& core, std::uint32_t instruction, std::uint32_t address, std::uint32_t value) {
  VertexPlaces& places = core.vertexPlaces();
  if (!places.tracking()) return;
  const std::uint32_t opcode = instruction >> 26;
  const unsigned rt = rtOf(instruction);
  if (opcode == kSwc2) {
    // Only screen registers hold packed vertex words worth noting.
    if (!screenRegister(rt)) return;
    if (const auto place = projectedPlace(core, rt, value)) places.note(address, value, *place);
    return;
  }
  if (opcode != kSw) return;
  std::optional<NotedPlace> place = places.carried(rt, value);
  if (!place) return;
  const std::uint32_t face = places.openFace().site;
  // A word that was loaded from memory and stored again, while a face from the same writer site is
  // open, is remapped into that face. A face site of 0 never matches.
  if (places.carriedFromLoad(rt) && face != 0 && face == place->site) place = places.inFace(*place);
  places.note(address, value, *place);
}

void transferredPlace(Core& core, std::uint32_t instruction, std::uint32_t value) {
  if (instruction < 0x48000000u || instruction > 0x4BFFFFFFu) return;
  VertexPlaces& places = core.vertexPlaces();
  const std::uint32_t transfer = (instruction >> 21) & 31;
  const unsigned rt = rtOf(instruction);
  const unsigned rd = (instruction >> 11) & 31;
  // This branch runs even with tracking off, so a TRZ write always resets the GTE adjustment to
  // its defaults unless rt carries a place.
  if (transfer == kCtc2 && rd == kTranslationZ) {
    GteAdjustment adjustment;
    if (places.tracking()) {
      if (const auto place = places.carried(rt, value)) {
        adjustment = {place->depthScale, place->depthBias, place->stepAdd, place->tagOverride, place->adjusts};
      }
    }
    core.gte().adjustment = adjustment;
    places.endFace();
    return;
  }
  if (!places.tracking()) return;
  if (transfer == kMfc2 && screenRegister(rd)) {
    if (const auto place = projectedPlace(core, rd, value)) {
      places.carry(rt, value, *place);
      return;
    }
  }
  // Transfers other than MFC2 and CFC2 leave rt's place as it is.
  if (transfer == kMfc2 || transfer == kCfc2) places.drop(rt);
}

}  // namespace psx::cpu
