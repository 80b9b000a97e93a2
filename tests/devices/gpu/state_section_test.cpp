/*
 * Exercises the GPU core's save-state section. GPU_StateAction with 0 saves the bound core into a
 * StateBuffer and with 1 loads it back. The helpers walk the saved bytes as the load reads them:
 * the section name "GPU" at offset 0, then from offset 36 a run of records, each a name-length
 * byte, the name, a 4-byte size and that many bytes of value. Tests find, patch or rename records
 * to build sections that are out of range, corrupt or older, then check the load's outcome. Later
 * tests cover binding separate state blocks and GPU_Init refusing a resolution shift.
 */
#include <fmt/format.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "devices/state/state_section.h"
#include "tests/devices/gpu/gpu_fixture.h"

namespace {

// Ties a StateBuffer to a scope: the destructor hands it to VRSS_FreeBuffer, and copying is
// deleted so no two objects free the same buffer.
struct OwnedStream : StateBuffer {
  OwnedStream() = default;
  OwnedStream(const OwnedStream&) = delete;
  ~OwnedStream() { VRSS_FreeBuffer(this); }
};

class GpuStateSection : public GpuTest {
 protected:
  // Rewinds the cursor before saving so the section is written from offset 0, and again after so a
  // following load reads from the start.
  void save(OwnedStream& stream) {
    stream.cursor = 0;
    ASSERT_EQ(GPU_StateAction(&stream, 0), 1) << VRSS_LastError();
    stream.cursor = 0;
  }
  // The offset of a saved field's record (its name length byte), 0 if none.
  static std::uint32_t findField(const OwnedStream& stream, const std::string& name) {
    // Records begin at offset 36, so 0 can never be a record and serves as "not found".
    std::uint32_t at = 36;
    while (at < stream.length) {
      const std::uint32_t nameLength = stream.data[at];
      if (std::string(reinterpret_cast<const char*>(stream.data + at + 1), nameLength) == name) return at;
      std::uint32_t fieldSize;
      std::memcpy(&fieldSize, stream.data + at + 1 + nameLength, 4);
      // A record is 5 bytes plus name plus value; for example "abr" with a 4-byte value takes 5 +
      // 3 + 4 = 12 bytes.
      at += 5 + nameLength + fieldSize;
    }
    return 0;
  }
  // Rewrites one field of a saved section in place.
  static void patch(OwnedStream& stream, const std::string& name, const void* bytes, std::uint32_t size) {
    // A missing field or a size that differs from the patch fails the test, so a patch never
    // spills into the next record.
    const std::uint32_t at = findField(stream, name);
    ASSERT_NE(at, 0u) << "no field " << name;
    const std::uint32_t nameLength = stream.data[at];
    std::uint32_t fieldSize;
    std::memcpy(&fieldSize, stream.data + at + 1 + nameLength, 4);
    ASSERT_EQ(fieldSize, size) << name;
    std::memcpy(stream.data + at + 5 + nameLength, bytes, size);
  }
  // The live core as its saved section.
  std::vector<std::uint8_t> section() {
    // Returns a copy of the saved bytes so two snapshots of the core compare by value; the stream
    // itself is freed on return.
    OwnedStream stream;
    EXPECT_EQ(GPU_StateAction(&stream, 0), 1);
    return {stream.data, stream.data + stream.length};
  }
  template <typename T>
  static void patchValue(OwnedStream& stream, const std::string& name, T value) {
    // The field's width comes from T, so callers pick T to match the width the section saved.
    patch(stream, name, &value, sizeof value);
  }
  // Gives a field a name the core does not know, as if it were never saved.
  static void rename(OwnedStream& stream, const std::string& name) {
    const std::uint32_t at = findField(stream, name);
    ASSERT_NE(at, 0u) << "no field " << name;
    // Only the first name byte changes; the length stays, so records still walk but the name
    // matches nothing the core knows.
    stream.data[at + 1] = '?';
  }
};

// Walks the records the same way findField does, counting them until the end of the stream.
std::uint32_t fieldCount(const OwnedStream& stream) {
  std::uint32_t count = 0;
  for (std::uint32_t at = 36; at < stream.length; ++count) {
    const std::uint32_t nameLength = stream.data[at];
    std::uint32_t size;
    std::memcpy(&size, stream.data + at + 1 + nameLength, 4);
    at += 5 + nameLength + size;
  }
  return count;
}

TEST_F(GpuStateSection, SavesAHundredFieldsUnderGpu) {
  OwnedStream stream;
  save(stream);
  EXPECT_STREQ(reinterpret_cast<const char*>(stream.data), "GPU");
  EXPECT_EQ(fieldCount(stream), 100u);
}

TEST_F(GpuStateSection, RoundTripsRegistersVramAndAPendingQuad) {
  // The E1 to E6 words set the draw mode, texture window, clip, offset and mask values checked
  // below; pending-command and timing fields are poked directly.
  gp0({0xE1000000 | 0x3000 | 0x600 | (1 << 7) | (2 << 5) | 0x13, 0xE2000000 | (3 << 15) | (2 << 10) | (1 << 5) | 4,
       0xE3000000 | (5 << 10) | 6, 0xE4000000 | (300 << 10) | 400, 0xE5000000 | (0x7F0u << 11) | 0x010, 0xE6000001});
  gp1(0x08000024);
  gp1(0x05000000 | (17u << 10) | 64);
  pixel(1000, 500) = 0x7ABC;
  gpu().InCmd = 2;
  gpu().InCmd_CC = 0x3C;
  gpu().InQuad_F3Vertices[2].precise[2] = 1.0f;
  gpu().InQuad_F3Vertices[0].v = -3;
  gpu().InPLine_PrevPoint = {-7, 9, 1, 2, 3};
  gpu().GPUClockCounter = 0x1234;
  gpu().DrawTimeAvail = -77;
  // A copy for the values derived from the registers, whose expected numbers are not spelled out.
  const GPU_State saved = gpu();
  OwnedStream stream;
  save(stream);

  // Powering the core before the load means each checked value has to come back from the stream.
  GPU_Power();
  ASSERT_EQ(GPU_StateAction(&stream, 1), 1) << VRSS_LastError();
  EXPECT_EQ(pixel(1000, 500), 0x7ABC);
  EXPECT_EQ(gpu().TexPageX, saved.TexPageX);
  // TexMode 1 and abr 2 come from the (1 << 7) and (2 << 5) bits of the E1 word; tww 4 and twy 3
  // below come from the E2 word.
  EXPECT_EQ(gpu().TexMode, 1u);
  EXPECT_EQ(gpu().abr, 2u);
  EXPECT_EQ(gpu().SpriteFlip, 0x3000u);
  EXPECT_TRUE(gpu().dtd && gpu().dfe);
  EXPECT_EQ(gpu().tww, 4);
  EXPECT_EQ(gpu().twy, 3);
  EXPECT_EQ(gpu().ClipX1, 400);
  EXPECT_EQ(gpu().OffsY, saved.OffsY);
  EXPECT_EQ(gpu().MaskSetOR, 0x8000u);
  EXPECT_EQ(gpu().DisplayMode, 0x24u);
  EXPECT_EQ(gpu().DisplayFB_YStart, 17u);
  EXPECT_EQ(gpu().InCmd, 2);
  EXPECT_EQ(gpu().InCmd_CC, 0x3C);
  EXPECT_EQ(gpu().InQuad_F3Vertices[0].v, -3);
  EXPECT_EQ(gpu().InQuad_F3Vertices[2].precise[2], 1.0f);
  EXPECT_EQ(gpu().InPLine_PrevPoint.x, -7);
  EXPECT_EQ(gpu().InPLine_PrevPoint.b, 3);
  EXPECT_EQ(gpu().GPUClockCounter, 0x1234u);
  EXPECT_EQ(gpu().DrawTimeAvail, -77);
  EXPECT_EQ(gpu().TexWindowXAdd, saved.TexWindowXAdd);
  EXPECT_EQ(gpu().TexWindowYAnd, saved.TexWindowYAnd);
}

// A state is the console's, not this run's: how often the display moved
// before it was saved neither goes into it nor comes back with it.
TEST_F(GpuStateSection, LeavesTheDisplayChangeMarksOutOfTheSection) {
  // Changing both marks leaves the saved bytes equal, and loading leaves the values set after the
  // save in place.
  const std::vector<std::uint8_t> unmarked = section();
  gpu().DisplayChangeCount = 3;
  gpu().DisplayMayBeDirty = 1;
  EXPECT_EQ(section(), unmarked);
  OwnedStream stream;
  save(stream);
  gpu().DisplayChangeCount = 9;
  gpu().DisplayMayBeDirty = 0;
  ASSERT_EQ(GPU_StateAction(&stream, 1), 1) << VRSS_LastError();
  EXPECT_EQ(GPU_get_display_change_count(), 9u);
  EXPECT_EQ(gpu().DisplayMayBeDirty, 0);
}

TEST_F(GpuStateSection, LoadRestoresTheClutCacheAndEmptiesTheTextureCache) {
  for (std::uint32_t i = 0; i < 256; ++i) gpu().CLUT_Cache[i] = static_cast<std::uint16_t>(0x1000 + i);
  gpu().CLUT_Cache_Tag = 0x1234;
  gpu().CLUT_Cache_Entries = 256;
  OwnedStream stream;
  save(stream);
  const GPU_State saved = gpu();
  // Disturbs the core between save and load; TexCache tags are set to 0 so the load's emptying
  // shows.
  gp0(0x01000000);
  std::fill(std::begin(gpu().CLUT_Cache), std::end(gpu().CLUT_Cache), 0);
  for (TexCacheEntry& entry : gpu().TexCache) entry.Tag = 0;
  ASSERT_EQ(GPU_StateAction(&stream, 1), 1) << VRSS_LastError();
  EXPECT_EQ(std::memcmp(gpu().CLUT_Cache, saved.CLUT_Cache, sizeof saved.CLUT_Cache), 0);
  EXPECT_EQ(gpu().CLUT_Cache_Tag, 0x1234u);
  EXPECT_EQ(gpu().CLUT_Cache_Entries, 256u);
  for (const TexCacheEntry& entry : gpu().TexCache) EXPECT_EQ(entry.Tag, kGpuInvalidTag);
}

// A section saved before the CLUT cache was part of it still loads, with an
// empty cache rather than whatever the live core held.
TEST_F(GpuStateSection, SectionWithoutTheClutCacheLoadsWithAnEmptyOne) {
  OwnedStream stream;
  save(stream);
  // Renaming the three CLUT records makes the section read as one saved without them.
  for (const char* name : {"&CLUT_Cache[0]", "CLUT_Cache_Tag", "CLUT_Cache_Entries"}) rename(stream, name);
  // Live values are non-empty, so the checks show the load reset them rather than keeping them.
  gpu().CLUT_Cache_Tag = 0x10001;
  gpu().CLUT_Cache_Entries = 256;
  ASSERT_EQ(GPU_StateAction(&stream, 1), 1) << VRSS_LastError();
  EXPECT_EQ(gpu().CLUT_Cache_Tag, kGpuInvalidTag);
  EXPECT_EQ(gpu().CLUT_Cache_Entries, 0u);
}

TEST_F(GpuStateSection, LoadClampsWhatTheRegistersCannotHold) {
  OwnedStream stream;
  save(stream);
  // Each value is beyond its register; after the load, for example, TexPageX 0xFFFF comes back as
  // 0x3C0, abr 7 as 3 and OffsX 0x7FF as -1.
  patchValue<std::uint32_t>(stream, "TexPageX", 0xFFFF);
  patchValue<std::uint32_t>(stream, "TexPageY", 0xFFFF);
  patchValue<std::uint32_t>(stream, "abr", 7);
  patchValue<std::uint32_t>(stream, "TexMode", 6);
  patchValue<std::int32_t>(stream, "ClipX1", 0x7FFF);
  patchValue<std::int32_t>(stream, "OffsX", 0x7FF);
  patchValue<std::uint32_t>(stream, "HorizEnd", 0xFFFFF);
  patchValue<std::uint32_t>(stream, "DisplayFB_CurLineYReadout", 0x3FF);
  patchValue<std::uint32_t>(stream, "BlitterFIFO.read_pos", 40);
  patchValue<std::uint32_t>(stream, "BlitterFIFO.in_count", 99);
  patchValue<std::uint8_t>(stream, "dtd", 7);
  ASSERT_EQ(GPU_StateAction(&stream, 1), 1) << VRSS_LastError();
  EXPECT_EQ(gpu().TexPageX, 0x3C0u);
  EXPECT_EQ(gpu().TexPageY, 0x100u);
  EXPECT_EQ(gpu().abr, 3u);
  EXPECT_EQ(gpu().TexMode, 2u);
  EXPECT_EQ(gpu().ClipX1, 0x3FF);
  EXPECT_EQ(gpu().OffsX, -1);
  EXPECT_EQ(gpu().HorizEnd, 0xFFFu);
  EXPECT_EQ(gpu().DisplayFB_CurLineYReadout, 0x1FFu);
  EXPECT_EQ(gpu().BlitterFIFO.read_pos, 8u);
  EXPECT_EQ(gpu().BlitterFIFO.in_count, 32u);
  std::uint8_t dtd;
  // Reads the stored byte itself so the check sees exactly 1, not merely a non-zero flag.
  std::memcpy(&dtd, &gpu().dtd, 1);
  EXPECT_EQ(dtd, 1);
  // TexWindowXAdd follows the clamped TexPageX, so derived values are recomputed from clamped
  // registers.
  EXPECT_EQ(gpu().TexWindowXAdd, 0x3C0u);
}

// A section whose values would index outside the core's memory, or leave an
// operation pending that its command could not have left, is refused whole.
TEST_F(GpuStateSection, RefusesSectionsThatWouldIndexOutsideTheCore) {
  // Each case names its corruption for SCOPED_TRACE and applies it to a fresh copy of a good
  // section.
  struct Case {
    const char* what;
    std::function<void(OwnedStream&)> corrupt;
  };
  const auto u8 = [](const char* name, std::uint8_t v) {
    return [=](OwnedStream& s) { patchValue<std::uint8_t>(s, name, v); };
  };
  const auto pending = [](std::uint8_t command, std::uint8_t cc) {
    return [=](OwnedStream& s) {
      patchValue<std::uint8_t>(s, "InCmd", command);
      patchValue<std::uint8_t>(s, "InCmd_CC", cc);
    };
  };
  // Leaves a quad pending with InCmd 2 and InCmd_CC 0x38, so the patched vertex field is one the
  // load must check.
  const auto held = [](const char* name, std::int32_t value) {
    return [=](OwnedStream& s) {
      patchValue<std::uint8_t>(s, "InCmd", 2);
      patchValue<std::uint8_t>(s, "InCmd_CC", 0x38);
      patchValue<std::int32_t>(s, name, value);
    };
  };
  const auto clut = [](std::uint32_t tag, std::uint32_t entries) {
    return [=](OwnedStream& s) {
      patchValue<std::uint32_t>(s, "CLUT_Cache_Tag", tag);
      patchValue<std::uint32_t>(s, "CLUT_Cache_Entries", entries);
    };
  };
  // Leaves a VRAM write pending with the given geometry, its row and current row at 0.
  const auto transfer = [](std::uint32_t x, std::uint32_t w, std::uint32_t curX, std::uint32_t h) {
    return [=](OwnedStream& s) {
      patchValue<std::uint8_t>(s, "InCmd", 4);
      patchValue<std::uint32_t>(s, "FBRW_X", x);
      patchValue<std::uint32_t>(s, "FBRW_W", w);
      patchValue<std::uint32_t>(s, "FBRW_CurX", curX);
      patchValue<std::uint32_t>(s, "FBRW_H", h);
      patchValue<std::uint32_t>(s, "FBRW_Y", 0);
      patchValue<std::uint32_t>(s, "FBRW_CurY", 0);
    };
  };
  const Case cases[] = {
      {"tww", u8("tww", 32)},
      {"twh", u8("twh", 0xFF)},
      {"twx", u8("twx", 40)},
      {"twy", u8("twy", 33)},
      {"unknown operation", pending(3, 0)},
      {"poly-line of a fill", pending(1, 0x02)},
      {"poly-line of a single line", pending(1, 0x40)},
      {"quad of a triangle", pending(2, 0x24)},
      {"quad of a sprite", pending(2, 0x68)},
      {"held colour", held("InQuad_F3Vertices[1].r", 256)},
      {"held texel row", held("InQuad_F3Vertices[2].v", -1)},
      {"held column", held("InQuad_F3Vertices[2].x", 2047)},
      {"held line", held("InQuad_F3Vertices[1].y", -2049)},
      {"write wider than VRAM", transfer(0, 2000, 0, 1)},
      {"write of no rows", transfer(0, 4, 0, 0)},
      {"write position outside", transfer(10, 4, 20, 1)},
      {"field of no lines", [](OwnedStream& s) { patchValue<std::uint32_t>(s, "LinesPerField", 0); }},
      {"clock fraction", [](OwnedStream& s) { patchValue<std::uint64_t>(s, "GPUClockCounter", 0x10000); }},
      {"CLUT key with bits no key has", clut(0x20005, 16)},
      {"CLUT key with bit 15", clut(0x8005, 16)},
      {"8-bit CLUT key with 16 entries", clut(0x10005, 16)},
      {"CLUT key with no entries", clut(0x00005, 0)},
      {"CLUT key with 17 entries", clut(0x00005, 17)},
      {"empty CLUT cache with entries", clut(kGpuInvalidTag, 16)},
  };
  // The good section holds 0x3333 here; each case sets the live pixel to 0x4444 before loading.
  pixel(3, 3) = 0x3333;
  gp0(0xE2000000 | 0x1F);
  OwnedStream stream;
  save(stream);
  const std::vector<std::uint8_t> good(stream.data, stream.data + stream.length);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Restores the good bytes so each case carries only its own corruption.
    std::memcpy(stream.data, good.data(), good.size());
    // Change the live core so a load that slipped through would show.
    pixel(3, 3) = 0x4444;
    gpu().ClipX0 = 77;
    gpu().CLUT_Cache_Tag = 0x10002;
    c.corrupt(stream);
    // Snapshots the live core so the refused load can be shown to change nothing, not just the
    // checked fields.
    const std::vector<std::uint8_t> before = section();
    EXPECT_EQ(GPU_StateAction(&stream, 1), 0);
    // The error text has to name the GPU section.
    EXPECT_NE(std::string(VRSS_LastError()).find("GPU"), std::string::npos);
    EXPECT_EQ(pixel(3, 3), 0x4444);
    EXPECT_EQ(gpu().CLUT_Cache_Tag, 0x10002u);
    EXPECT_TRUE(section() == before);
  }
}

TEST_F(GpuStateSection, AcceptsTheOperationsItsCommandsLeave) {
  struct Case {
    std::uint8_t command, cc;
  };
  // Pairs a command can leave pending, plus command 0, which leaves nothing pending whatever the
  // count.
  for (const Case& c : {Case{1, 0x48}, Case{1, 0x5F}, Case{2, 0x28}, Case{2, 0x3F}, Case{0, 0x77}}) {
    SCOPED_TRACE(fmt::format("{} 0x{:02X}", c.command, c.cc));
    gpu().InCmd = c.command;
    gpu().InCmd_CC = c.cc;
    OwnedStream stream;
    save(stream);
    EXPECT_EQ(GPU_StateAction(&stream, 1), 1) << VRSS_LastError();
  }
  // Held vertices at the ends of what a command decodes; vertex 0 is never
  // read again and may hold anything.
  gpu().InCmd = 2;
  gpu().InCmd_CC = 0x3C;
  // Vertex 0 is far out of range yet must load; vertices 1 and 2 sit at the -2048 and 2046 ends
  // and the 0 and 255 colour and texel limits.
  gpu().InQuad_F3Vertices[0] = {5000, -5000, -1, -1, 999, -999, 999, {0.5f, 0.5f, 0.5f}};
  gpu().InQuad_F3Vertices[1] = {-2048, 2046, 255, 0, 255, 0, 255, {0.0f, 0.0f, 1.0f}};
  gpu().InQuad_F3Vertices[2] = {2046, -2048, 0, 255, 0, 255, 0, {0.0f, 0.0f, 1.0f}};
  OwnedStream stream;
  save(stream);
  EXPECT_EQ(GPU_StateAction(&stream, 1), 1) << VRSS_LastError();
}

TEST_F(GpuStateSection, TruncatedSectionChangesNothing) {
  OwnedStream stream;
  save(stream);
  // Dropping the last 10 bytes cuts the final record short, so the load returns 0 and neither VRAM
  // nor ClipX0 may change.
  stream.length -= 10;
  pixel(0, 0) = 0x1234;
  gpu().ClipX0 = 9;
  EXPECT_EQ(GPU_StateAction(&stream, 1), 0);
  EXPECT_EQ(pixel(0, 0), 0x1234);
  EXPECT_EQ(gpu().ClipX0, 9);
}

TEST_F(GpuStateSection, PendingTransferResumesAfterALoad) {
  // Starts a 4-by-1 write at column 2, row 4; the first data word fills two pixels and leaves the
  // transfer pending when saved.
  gp0({0xA0000000, (4u << 16) | 2, (1u << 16) | 4, 0x00020001});
  OwnedStream stream;
  save(stream);
  GPU_Power();
  ASSERT_EQ(GPU_StateAction(&stream, 1), 1) << VRSS_LastError();
  // After the load, the last word fills (4,4) and (5,4) and ends the command, so InCmd returns to
  // 0.
  gp0(0x00040003);
  EXPECT_EQ(gpu().InCmd, 0);
  EXPECT_EQ(pixel(4, 4), 3);
  EXPECT_EQ(pixel(5, 4), 4);
}

using GpuBinding = GpuTest;

TEST_F(GpuBinding, BlocksKeepTheirOwnVramAndRegisters) {
  // A second block is bound, initialised and changed, then the fixture's state_ is rebound to show
  // its VRAM and registers untouched.
  GPU_State* other = GPU_NewState();
  GPU_BindState(other);
  ASSERT_TRUE(GPU_Init(false, 0, 239, 0));
  GPU_Power();
  gp0(0xE3000005);
  GPU_get_vram()[0] = 0x0B0B;
  GPU_BindState(state_);
  EXPECT_EQ(GPU_CurState(), state_);
  EXPECT_EQ(gpu().ClipX0, 0);
  EXPECT_EQ(pixel(0, 0), 0);
  GPU_BindState(other);
  EXPECT_EQ(GPU_get_vram()[0], 0x0B0B);
  // Freeing the bound block leaves it no longer current.
  GPU_FreeState(other);
  EXPECT_NE(GPU_CurState(), other);
}

TEST_F(GpuBinding, RebindingEmptiesTheCachesOfTheBlockBound) {
  // Rebinding the block already bound keeps its caches; binding nullptr and then the block again
  // empties them.
  gpu().CLUT_Cache_Tag = 5;
  gpu().TexCache[7].Tag = 0;
  GPU_BindState(state_);
  EXPECT_EQ(gpu().CLUT_Cache_Tag, 5u);
  GPU_BindState(nullptr);
  GPU_BindState(state_);
  EXPECT_EQ(gpu().CLUT_Cache_Tag, kGpuInvalidTag);
  EXPECT_EQ(gpu().TexCache[7].Tag, kGpuInvalidTag);
}

// A shift of 1 is refused and leaves no VRAM; shift 0 succeeds, and GPU_Destroy releases VRAM
// again.
TEST(GpuInit, RefusesAResolutionShift) {
  GPU_State* state = GPU_NewState();
  GPU_BindState(state);
  EXPECT_FALSE(GPU_Init(false, 0, 239, 1));
  EXPECT_EQ(GPU_get_vram(), nullptr);
  EXPECT_TRUE(GPU_Init(false, 0, 239, 0));
  EXPECT_EQ(GPU_get_upscale_shift(), 0);
  GPU_Destroy();
  EXPECT_EQ(GPU_get_vram(), nullptr);
  GPU_FreeState(state);
}

}  // namespace
