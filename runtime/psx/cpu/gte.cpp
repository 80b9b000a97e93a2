/*
 * Wraps the GTE device behind a per-Core register file. Each access first binds this Core's state;
 * screen-coordinate writes also keep float precision records, and projected reads combine those
 * records with the depth scale and current adjustment. Raw save and restore copy registers, flags,
 * records and adjustment directly.
 */
#include "runtime/psx/cpu/gte.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "devices/gte/gte.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/debug/ot_attr.h"

namespace psx::gte {

// Reads an 11-bit two's-complement coordinate with 0x400 as the sign bit, e.g. 0x7FE gives -2 and
// 0x3FF gives 1023.
float signedAxis(std::uint32_t half) {
  const std::int32_t value = static_cast<std::int32_t>(half & 0x7FF);
  return static_cast<float>(value & 0x400 ? value - 0x800 : value);
}

void vertexPos(std::uint32_t screen, float& x, float& y) {
  x = signedAxis(screen & 0xFFFF);
  y = signedAxis(screen >> 16);
}

// Keeps the sub-pixel offset while moving to a new screen word: the float position shifts by the
// integer screen delta, e.g. x 10.25 going from screen x 10 to 12 becomes 12.25.
ProjectedVertex ProjectedVertex::steppedTo(std::uint32_t newScreen) const {
  float oldX, oldY, newX, newY;
  vertexPos(screen, oldX, oldY);
  vertexPos(newScreen, newX, newY);
  ProjectedVertex moved = *this;
  moved.screen = newScreen;
  moved.x = x + (newX - oldX);
  moved.y = y + (newY - oldY);
  return moved;
}

}  // namespace psx::gte

namespace psx::cpu {
namespace {

constexpr unsigned kTranslationZ = 7;

bool isScreenFifo(unsigned r) { return r >= 12 && r <= 15; }

GTE_PrecisionRecord recordOf(std::uint32_t screen) {
  GTE_PrecisionRecord record{};
  psx::gte::vertexPos(screen, record.x, record.y);
  return record;
}

}  // namespace

Gte::Gte(Core& owner) : core(owner) { GTE_Init(); }

void Gte::bind() { GTE_BindState(&state); }

// Unbinds only when this state is the current one, so releasing one Gte leaves another bound state
// alone.
void Gte::release() {
  if (GTE_CurState() == &state) GTE_BindState(nullptr);
}

std::uint32_t Gte::readData(unsigned r) {
  // Registers 12 to 15 must be read through projected so their precision record comes with them; a
  // word read aborts.
  if (isScreenFifo(r)) {
    quorin::error("gte", "data register {} read as a word; a projected vertex is read through Gte::projected", r);
    std::abort();
  }
  bind();
  return GTE_ReadDR(r);
}

void Gte::writeData(unsigned r, std::uint32_t value) {
  bind();
  GTE_WriteDR(r, value);
  // Registers 12 to 14 set their own record; a write to 15 pushes, shifting records 1 and 2 down
  // and storing the new one in slot 2, in step with the screen FIFO.
  if (r >= 12 && r <= 14) {
    state.precision[r - 12] = recordOf(value);
  } else if (r == 15) {
    state.precision[0] = state.precision[1];
    state.precision[1] = state.precision[2];
    state.precision[2] = recordOf(value);
  }
}

std::uint32_t Gte::readControl(unsigned r) {
  bind();
  return GTE_ReadCR(r);
}

void Gte::writeControl(unsigned r, std::uint32_t value) {
  bind();
  GTE_WriteCR(r, value);
  // Any write to control register 7 resets the adjustment to its defaults.
  if (r == kTranslationZ) adjustment = GteAdjustment{};
}

void Gte::execute(std::uint32_t instruction) {
  bind();
  // The counter advances only while an observer is set, so command numbers count observed
  // commands.
  if (observer.before || observer.after) ++observer.counter;
  const GteCommand command{observer.counter, core.pc, instruction};
  if (observer.before) observer.before(core, command, observer.user);
  GTE_Instruction(instruction);
  if (observer.after) observer.after(core, command, observer.user);
  const std::uint32_t opcode = instruction & 0x3F;
  if (opcode == 0x01 || opcode == 0x30) core.otAttr().trackGte(core);
}

psx::gte::ProjectedVertex Gte::projected(unsigned slot) {
  bind();
  const GTE_PrecisionRecord& record = state.precision[slot];
  psx::gte::ProjectedVertex vertex;
  vertex.screen = GTE_ReadDR(12 + slot);
  vertex.x = record.x;
  vertex.y = record.y;
  // With an adjustment, its scale multiplies the base scale and its bias adds to the base bias.
  // Depth clamps at 0, e.g. z 100, scale 0.5 and bias 60 give 0, not -10.
  if (adjustment.adjusts) {
    vertex.depth = std::max(0.0f, record.z * (baseDepthScale * adjustment.depthScale) -
                                      (baseDepthBias + adjustment.depthBias));
    vertex.step = record.step + adjustment.stepAdd;
    vertex.tag = adjustment.tagOverride;
  } else {
    vertex.depth = std::max(0.0f, record.z * baseDepthScale - baseDepthBias);
    vertex.step = record.step;
    vertex.tag = record.tag;
  }
  return vertex;
}

GteRawState Gte::saveRaw() const {
  GteRawState raw;
  std::memcpy(raw.registers.data(), state.dr, sizeof state.dr);
  std::memcpy(raw.registers.data() + sizeof state.dr, state.cr, sizeof state.cr);
  raw.flags = state.flags;
  std::copy(std::begin(state.precision), std::end(state.precision), raw.precision.begin());
  raw.adjustment = adjustment;
  return raw;
}

void Gte::restoreRaw(const GteRawState& raw) {
  std::memcpy(state.dr, raw.registers.data(), sizeof state.dr);
  std::memcpy(state.cr, raw.registers.data() + sizeof state.dr, sizeof state.cr);
  state.flags = raw.flags;
  std::copy(raw.precision.begin(), raw.precision.end(), std::begin(state.precision));
  adjustment = raw.adjustment;
}

void Gte::loadRotation(const std::uint32_t (&words)[5]) {
  for (unsigned r = 0; r < 5; ++r) writeControl(r, words[r]);
}

void Gte::loadTranslation(const std::uint32_t (&words)[3]) {
  for (unsigned r = 0; r < 3; ++r) writeControl(5 + r, words[r]);
}

std::array<std::uint32_t, 5> Gte::storeLight() {
  std::array<std::uint32_t, 5> words{};
  for (unsigned r = 0; r < 5; ++r) words[r] = readControl(8 + r);
  return words;
}

}  // namespace psx::cpu
