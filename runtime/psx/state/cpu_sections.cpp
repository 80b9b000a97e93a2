/*
 * Saves, checks and restores the CPU side: general and coprocessor 0 registers, main RAM and
 * scratchpad, the catalogue of resident executable images, and the GTE. RAM and scratchpad go out
 * as raw bytes with no layout byte and are read by length alone. The other sections decode through
 * BlobReader into separate structures. Applying RAM clears the owner ledger and notifies both
 * memories as rewritten. Applying the GTE recomputes only the precision records whose packed
 * screen words changed.
 */
#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/present/owner_ledger.h"
#include "runtime/psx/state/machine_sections.h"

namespace psx::state {

namespace {

constexpr std::uint8_t kCpuLayout = 4;
constexpr std::uint8_t kImagesLayout = 1;
// Caps checked before each decode loop runs, so a corrupt count is refused instead of driving a
// long loop.
constexpr std::uint32_t kMaxResidencies = 4096;
constexpr std::uint32_t kMaxRanges = 4096;
// Registers 12, 13 and 14 are the ones paired with precision records 0, 1 and 2 in
// applyGteSection.
constexpr unsigned kScreenFifoFirst = 12;
constexpr unsigned kScreenFifoEntries = 3;

// Raw memory, no count: bytes past the memory's size are ignored.
bool readMemory(std::span<const std::uint8_t> payload, std::size_t needed, const char* name,
                std::span<const std::uint8_t>& out, std::string& error) {
  if (payload.size() < needed) {
    error = fmt::format("the {} section is {} bytes; {} were needed", name, payload.size(), needed);
    return false;
  }
  // out is a view into payload, not a copy, so payload must stay alive until the apply function
  // copies from it.
  out = payload.first(needed);
  return true;
}

}  // namespace

void writeCpuSection(Game& game, BlobWriter& writer) {
  const Core& core = *game.core;
  writer.u8(kCpuLayout);
  writer.array(std::span<const std::uint32_t>(core.gpr));
  writer.u32(core.hi);
  writer.u32(core.lo);
  writer.u32(core.pc);
  writer.array(std::span<const std::uint32_t>(core.cop0));
  // pendingWork goes out signed and comes back cast to unsigned, keeping its bits.
  writer.i32(static_cast<std::int32_t>(core.pendingWork));
}

bool readCpuSection(BlobReader& reader, CpuSection& out, std::string& error) {
  if (!reader.expectLayout("cpu", kCpuLayout, error)) return false;
  reader.array(std::span<std::uint32_t>(out.gpr));
  out.hi = reader.u32();
  out.lo = reader.u32();
  out.pc = reader.u32();
  reader.array(std::span<std::uint32_t>(out.cop0));
  out.pendingWork = reader.i32();
  return reader.decoded("cpu", error);
}

void applyCpuSection(Game& game, const CpuSection& in) {
  Core& core = *game.core;
  core.gpr = in.gpr;
  // Register 0 is forced to 0, whatever the state holds.
  core.gpr[0] = 0;
  core.hi = in.hi;
  core.lo = in.lo;
  core.pc = in.pc;
  core.cop0 = in.cop0;
  core.pendingWork = static_cast<std::uint32_t>(in.pendingWork);
  // A state is never taken inside a native routine.
  core.nativeEntry = 0;
}

// There is no layout byte: the section's whole payload is RAM.
void writeRamSection(Game& game, BlobWriter& writer) { writer.bytes(game.core->ram); }

bool readRamSection(std::span<const std::uint8_t> payload, std::span<const std::uint8_t>& out, std::string& error) {
  return readMemory(payload, Core::kRamBytes, "ram", out, error);
}

void applyRamSection(Game& game, std::span<const std::uint8_t> in) {
  Core& core = *game.core;
  // readRamSection yields exactly kRamBytes, so RAM is filled from its start to its end.
  std::copy(in.begin(), in.end(), core.ram.begin());
  // The words' writers are the saved machine's, which nothing recorded.
  core.ownerLedger().clear();
  // Compiled code over either memory may no longer match it.
  psx::cpu::notifyExecutableWrite(core, {0x00000000, Core::kRamBytes}, psx::cpu::ExecutableWriteSource::kSavestate);
  // RAM is notified from address 0 for its full size, and the scratchpad from kScratchpadBase for
  // kScratchpadBytes.
  psx::cpu::notifyExecutableWrite(core, {Core::kScratchpadBase, Core::kScratchpadBase + Core::kScratchpadBytes},
                                  psx::cpu::ExecutableWriteSource::kSavestate);
}

void writeScratchpadSection(Game& game, BlobWriter& writer) { writer.bytes(game.core->scratchpad); }

bool readScratchpadSection(std::span<const std::uint8_t> payload, std::span<const std::uint8_t>& out,
                           std::string& error) {
  return readMemory(payload, Core::kScratchpadBytes, "scratchpad", out, error);
}

void applyScratchpadSection(Game& game, std::span<const std::uint8_t> in) {
  std::copy(in.begin(), in.end(), game.core->scratchpad.begin());
}

void writeImagesSection(Game& game, BlobWriter& writer) {
  // Only residencies the catalogue reports as active are saved; each goes out as its name, its
  // content word and its address ranges.
  const std::vector<psx::cpu::ImageDescription> residencies = game.core->imageCatalog().activeResidencies();
  writer.u8(kImagesLayout);
  writer.u32(static_cast<std::uint32_t>(residencies.size()));
  for (const psx::cpu::ImageDescription& image : residencies) {
    writer.blob(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(image.name.data()),
                                              image.name.size()));
    writer.u64(image.content);
    writer.u32(static_cast<std::uint32_t>(image.ranges.size()));
    for (const GuestAddressRange& range : image.ranges) {
      writer.u32(range.begin);
      writer.u32(range.end);
    }
  }
}

bool readImagesSection(BlobReader& reader, std::vector<psx::cpu::ImageDescription>& out, std::string& error) {
  if (!reader.expectLayout("images", kImagesLayout, error)) return false;
  const std::uint32_t count = reader.u32();
  if (count > kMaxResidencies) {
    error = fmt::format("images: {} residencies is past any machine's", count);
    return false;
  }
  // out is cleared first, so entries from an earlier decode never linger.
  out.clear();
  // A failed read stops this loop and the inner one early, and decoded then reports the failure.
  for (std::uint32_t i = 0; i < count && reader.ok(); ++i) {
    psx::cpu::ImageDescription image;
    const std::vector<std::uint8_t> name = reader.blob();
    image.name.assign(name.begin(), name.end());
    image.content = reader.u64();
    const std::uint32_t ranges = reader.u32();
    if (ranges > kMaxRanges) {
      error = fmt::format("images: a residency of {} ranges is malformed", ranges);
      return false;
    }
    for (std::uint32_t r = 0; r < ranges && reader.ok(); ++r) {
      GuestAddressRange range;
      range.begin = reader.u32();
      range.end = reader.u32();
      image.ranges.push_back(range);
    }
    out.push_back(std::move(image));
  }
  return reader.decoded("images", error);
}

void applyImagesSection(Game& game, const std::vector<psx::cpu::ImageDescription>& in) {
  game.core->imageCatalog().adopt(in);
}

void writeGteSection(Game& game, BlobWriter& writer) {
  const psx::cpu::GteRawState raw = game.core->gte().saveRaw();
  // The raw register block is copied into 64 words. The section is those words and the flags word,
  // with no layout byte.
  std::array<std::uint32_t, 64> registers{};
  std::memcpy(registers.data(), raw.registers.data(), raw.registers.size());
  writer.array(std::span<const std::uint32_t>(registers));
  writer.u32(raw.flags);
}

bool readGteSection(BlobReader& reader, GteSection& out, std::string& error) {
  // There is no layout byte to check, matching writeGteSection.
  reader.array(std::span<std::uint32_t>(out.registers));
  out.flags = reader.u32();
  return reader.decoded("gte", error);
}

void applyGteSection(Game& game, const GteSection& in) {
  psx::cpu::Gte& gte = game.core->gte();
  psx::cpu::GteRawState raw = gte.saveRaw();
  for (unsigned i = 0; i < kScreenFifoEntries; ++i) {
    const unsigned r = kScreenFifoFirst + i;
    const std::uint32_t incoming = in.registers[r];
    std::uint32_t current = 0;
    // The live register's word, read from the raw byte block at offset 4 * r.
    std::memcpy(&current, raw.registers.data() + 4 * r, 4);
    // An unchanged entry keeps its precise place; a changed one gets the
    // integer place its packed word encodes, as a guest write would.
    if (incoming == current) continue;
    // For register 13 this is precision[1]: it is reset, and then vertexPos fills its x and y from
    // the packed word.
    GTE_PrecisionRecord& place = raw.precision[i];
    place = GTE_PrecisionRecord{};
    psx::gte::vertexPos(incoming, place.x, place.y);
  }
  // All registers are then replaced, including the words just compared.
  std::memcpy(raw.registers.data(), in.registers.data(), raw.registers.size());
  raw.flags = in.flags;
  // The adjustments a TRZ transfer staged belong to the machine before the
  // load; the loaded one has staged none until its next TRZ transfer.
  raw.adjustment = psx::cpu::GteAdjustment{};
  gte.restoreRaw(raw);
  // The register views point into this machine's own block again.
  gte.bind();
}

}  // namespace psx::state
