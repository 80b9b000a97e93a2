/*
 * Test helpers that write guest words into emulated memory through the core's native 32-bit store,
 * build GP0 command words for fills and one-pixel dots, and read VRAM and sealed frame records
 * back. A dot carries its id in the colour bytes of its command, so drawn() rebuilds the id from
 * the first vertex's red, green and blue and pairs it with the word address, packet, writer and
 * placing site the record gives. Machine::drawn() and drawnIds() seal before reading, so each
 * check sees only what was sent since the previous seal.
 */
#include "tests/runtime/psx/gpu/gpu_machine.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <variant>

#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/gpu/device_probe.h"

namespace gpu_test {

// Words go to consecutive 4-byte addresses starting at the given one. The address is used as
// given, with no alignment or range check here.
void Machine::poke(std::uint32_t address, std::span<const std::uint32_t> words) {
  for (const std::uint32_t word : words) {
    core.mem_w32(address, word, psx::cpu::ExecutableWriteSource::kNative);
    address += 4;
  }
}

void Machine::node(std::uint32_t address, std::uint32_t link, std::span<const std::uint32_t> words) {
  // The header holds the word count in the top byte and the 24-bit link below it. For example, two
  // words linking to 0xFFFFFF give 0x02FFFFFF.
  poke(address, {static_cast<std::uint32_t>(words.size()) << 24 | (link & 0xFFFFFF)});
  poke(address + 4, words);
}

std::uint16_t Machine::pixel(std::int32_t x, std::int32_t y) {
  // Row-major index: y times kVramWidth plus x. Callers must keep both inside VRAM, since nothing
  // here bounds them.
  return gpu.vram()[static_cast<std::size_t>(y) * psx::gpu::kVramWidth + static_cast<std::size_t>(x)];
}

psx::present::FrameRecord Machine::seal() {
  psx::present::FrameRecord record;
  gpu.sealRecord(record);
  return record;
}

std::vector<std::uint32_t> fill(std::uint32_t colour, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                std::uint32_t h) {
  // Opcode 0x02 joins the 24-bit colour, then y:x and h:w are packed as 16-bit halves. For
  // example, fill(0x0000FF, 32, 4, 16, 2) gives 0x020000FF, 0x00040020 and 0x00020010.
  return {0x02000000u | colour, y << 16 | x, h << 16 | w};
}

std::vector<std::uint32_t> dot(std::uint32_t id, std::uint32_t position) { return {0x68000000u | id, position}; }

std::vector<std::uint32_t> dots(std::initializer_list<std::uint32_t> ids) {
  std::vector<std::uint32_t> words;
  // Every dot gets position word 0, so all of them land on one pixel and are told apart only by
  // their ids.
  for (const std::uint32_t id : ids) words.insert(words.end(), {0x68000000u | id, 0});
  return words;
}

void PrintTo(const Drawn& drawn, std::ostream* out) {
  *out << fmt::format("{{dot {:X} word 0x{:08X} packet 0x{:08X} writer {} site 0x{:08X}}}", drawn.id,
                      drawn.wordAddress, drawn.packet, drawn.writer, drawn.site);
}

std::vector<Drawn> drawn(const psx::present::FrameRecord& record) {
  // An incomplete record fails the test, but its entries are still checked below.
  EXPECT_TRUE(record.complete());
  std::vector<Drawn> dots;
  for (const psx::present::RecordEntry& entry : record.entries()) {
    const auto* sprite = std::get_if<psx::present::DrawPrimitive>(&entry);
    // Only DrawPrimitive entries with opcode 0x68 count. Any other entry adds a failure and is
    // left out of the result.
    if (!sprite || sprite->opcode != 0x68) {
      ADD_FAILURE() << "entry " << entry.index() << " is not a dot";
      continue;
    }
    const psx::present::RecordVertex& vertex = sprite->vertices[0];
    // Red is the low byte. For example, dot 5 is sent as 0x68000005 and comes back with r = 5 and
    // g = b = 0.
    const std::uint32_t id = vertex.r | vertex.g << 8 | vertex.b << 16;
    dots.push_back({id, sprite->wordAddress, sprite->packet, sprite->writer, sprite->placingSite});
  }
  return dots;
}

std::vector<std::uint32_t> drawnIds(const psx::present::FrameRecord& record) {
  std::vector<std::uint32_t> ids;
  for (const Drawn& dot : drawn(record)) ids.push_back(dot.id);
  return ids;
}

}  // namespace gpu_test
