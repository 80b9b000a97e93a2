#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "quorin/digest.h"
#include "runtime/psx/gpu/ot_tables.h"
#include "runtime/psx/present/frame_record.h"
#include "tests/runtime/psx/gpu/gpu_machine.h"

namespace {

constexpr auto kCpu = psx::cpu::ExecutableWriteSource::kCpu;

// What a guest program that draws one frame the way the games do stores
// through the bus, in its order: it clears an eight-bucket ordering table
// with DMA channel 6, links GP0 packets into the buckets (the last one added
// to a bucket is drawn first) and sends the table with DMA channel 2, whose
// walk starts at the last bucket.
class DrawListProgram {
 public:
  static constexpr std::uint32_t kTable = 0x80100000;
  static constexpr std::uint32_t kBuckets = 8;

  explicit DrawListProgram(Core& core) : core_(core) {}

  void run() {
    clearTable();
    // Drawing area and offset, then a dark background.
    add(7, {0xE3000000, 0xE4000000 | 511u << 10 | 1023, 0xE5000000, 0xE1000000, 0x02200000, 0, 32u << 16 | 64});
    // Two overlapping rectangles: the green one, added last, goes first.
    add(5, {0x600000FF, 8u << 16 | 8, 12u << 16 | 24});
    add(5, {0x6000FF00, 4u << 16 | 16, 16u << 16 | 16});
    // A 4 x 2 upload, copied right next to itself.
    add(3, {0xA0000000, 20u << 16 | 40, 2u << 16 | 4, 0x7FFF001F, 0x7C0003E0, 0x12345678, 0x0F0F7070});
    add(2, {0x80000000, 20u << 16 | 40, 20u << 16 | 44, 2u << 16 | 4});
    add(1, {0x40FFFF00, 30u << 16 | 0, 30u << 16 | 60});
    // Additive blending over what is already there.
    add(0, {0xE1000020, 0x62101010, 24u << 16 | 0, 4u << 16 | 32});
    store(0x1F801814, 0x04000002);
    store(0x1F8010A0, kTable + 4 * (kBuckets - 1));
    store(0x1F8010A4, 0);
    store(0x1F8010A8, 0x01000401);
  }

 private:
  void store(std::uint32_t address, std::uint32_t value) { core_.mem_w32(address, value, kCpu); }

  void clearTable() {
    store(0x1F8010F0, 0x0F000000);
    store(0x1F8010E0, kTable + 4 * (kBuckets - 1));
    store(0x1F8010E4, kBuckets);
    store(0x1F8010E8, 0x11000002);
  }

  // The packet takes the bucket's link and the bucket links to the packet.
  void add(std::uint32_t bucket, std::initializer_list<std::uint32_t> words) {
    const std::uint32_t slot = kTable + 4 * bucket;
    const std::uint32_t packet = next_;
    store(packet, static_cast<std::uint32_t>(words.size()) << 24 | (core_.mem_r32(slot) & 0xFFFFFF));
    std::uint32_t at = packet + 4;
    for (const std::uint32_t word : words) {
      store(at, word);
      at += 4;
    }
    store(slot, (core_.mem_r32(slot) & 0xFF000000) | (packet & 0xFFFFFF));
    next_ = at;
  }

  Core& core_;
  std::uint32_t next_ = 0x80101000;
};

TEST(DrawListProgram, ClearsByChannelSixAndDrawsByChannelTwo) {
  gpu_test::Machine machine;
  machine.core.otTables->name(1, DrawListProgram::kTable, DrawListProgram::kBuckets, 4, psx::gpu::OtWalk::kDescending);
  DrawListProgram(machine.core).run();

  EXPECT_EQ(machine.core.mem_r32(DrawListProgram::kTable + 24), 0x00100014u) << "bucket 6 was cleared to link to 5";
  EXPECT_EQ(machine.core.lastDrawListHead, 0x10001Cu);
  EXPECT_EQ(machine.pixel(60, 0), 0x1000);
  EXPECT_EQ(machine.pixel(20, 10), 0x001F);
  EXPECT_EQ(machine.pixel(20, 5), 0x03E0);
  EXPECT_EQ(machine.pixel(41, 21), 0x1234);
  EXPECT_EQ(machine.pixel(45, 21), 0x1234);
  EXPECT_EQ(machine.pixel(40, 30), 0x7FE0);
  EXPECT_EQ(machine.pixel(10, 25), 0x1842);
  const std::span<const std::uint16_t> vram = machine.gpu.vram();
  const std::string digest = quorin::content::sha256_hex(quorin::content::sha256(
      {reinterpret_cast<const std::uint8_t*>(vram.data()), vram.size_bytes()}));
  EXPECT_EQ(digest, "70dafc653fcd5e3e412c3542a4a617c495a94e377e6601634de4b475e6219443");

  const psx::present::FrameRecord record = machine.seal();
  EXPECT_EQ(record.slotStarts().size(), DrawListProgram::kBuckets);
  EXPECT_FALSE(machine.game.renderDevice.faultLatched());
}

}  // namespace
