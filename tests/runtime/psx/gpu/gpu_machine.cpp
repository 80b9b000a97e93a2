#include "tests/runtime/psx/gpu/gpu_machine.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "quorin/log.h"
#include "runtime/psx/gpu/device_probe.h"
#include "runtime/psx/present/frame_record.h"

namespace gpu_test {

void Machine::poke(std::uint32_t address, std::initializer_list<std::uint32_t> words) {
  for (const std::uint32_t word : words) {
    core.mem_w32(address, word, psx::cpu::ExecutableWriteSource::kNative);
    address += 4;
  }
}

void Machine::node(std::uint32_t address, std::uint32_t link, std::initializer_list<std::uint32_t> words) {
  poke(address, {static_cast<std::uint32_t>(words.size()) << 24 | (link & 0xFFFFFF)});
  poke(address + 4, words);
}

std::uint16_t Machine::pixel(std::int32_t x, std::int32_t y) {
  return gpu.vram()[static_cast<std::size_t>(y) * psx::gpu::kVramWidth + static_cast<std::size_t>(x)];
}

psx::present::FrameRecord Machine::seal() {
  psx::present::FrameRecord record;
  gpu.sealRecord(record);
  return record;
}

std::vector<std::uint32_t> fill(std::uint32_t colour, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                std::uint32_t h) {
  return {0x02000000u | colour, y << 16 | x, h << 16 | w};
}

SentWords::SentWords() { quorin::enable_channels("record-tap"); }

SentWords::~SentWords() { quorin::enable_channels(""); }

std::vector<Sent> SentWords::take() {
  std::vector<Sent> sent;
  for (; taken_ < log_.lines.size(); ++taken_) {
    const std::string body = test_support::withoutStamp(log_.lines[taken_]);
    Sent word;
    float x = 0;
    float y = 0;
    std::uint32_t site = 0;
    const int fields = std::sscanf(body.c_str(),
                                   "[record-tap] gp0 %" SCNx32 " word 0x%" SCNx32 " node 0x%" SCNx32
                                   " writer %" SCNu32 " place (%f, %f) site 0x%" SCNx32,
                                   &word.word, &word.wordAddress, &word.node, &word.writer, &x, &y, &site);
    if (fields < 4) continue;
    if (fields == 7) word.site = site;
    sent.push_back(word);
  }
  return sent;
}

std::vector<std::uint32_t> SentWords::takeWords() {
  std::vector<std::uint32_t> words;
  for (const Sent& sent : take()) words.push_back(sent.word);
  return words;
}

std::vector<std::string> SentWords::others() const {
  std::vector<std::string> lines;
  for (const std::string& line : log_.bodies()) {
    if (line.rfind("[record-tap] ", 0) != 0) lines.push_back(line);
  }
  return lines;
}

}  // namespace gpu_test
