/*
 * Saves and loads the SPU state section through SPU_StateAction and checks the stream layout and
 * that a loaded block plays on identically. It also checks that out-of-range indices are brought
 * into range on load, that bad envelope rates or a truncated stream are refused without touching
 * the block, and that load re-drives the interrupt line. fieldsOf walks the saved entries so patch
 * can overwrite one field's bytes before a load. save resets the cursor before and after the call,
 * so the next load reads from the start.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/spu/spu.h"
#include "devices/spu/spu_state.h"
#include "devices/state/state_section.h"
#include "tests/devices/spu/spu_fixture.h"

namespace {

// Frees the stream's buffer on destruction; copying is deleted so two objects never free the same
// buffer.
struct OwnedStream : StateBuffer {
  OwnedStream() = default;
  OwnedStream(const OwnedStream&) = delete;
  ~OwnedStream() { VRSS_FreeBuffer(this); }
};

// The section's fields in order, as name and data offset in the stream.
struct FieldAt {
  std::string name;
  std::uint32_t at;
  // Length in bytes of the field's data.
  std::uint32_t size;
};
std::vector<FieldAt> fieldsOf(const OwnedStream& stream) {
  std::vector<FieldAt> fields;
  // Entries start 36 bytes in, after the section header. Each is a length byte, the name, a 4-byte
  // size in host order and the data, so a 3-byte name at 36 has its size at 40 and its data at 44.
  for (std::uint32_t at = 36; at < stream.length;) {
    const std::uint32_t nameLength = stream.data[at];
    std::uint32_t size;
    std::memcpy(&size, stream.data + at + 1 + nameLength, 4);
    fields.push_back({std::string(reinterpret_cast<const char*>(stream.data + at + 1), nameLength),
                      at + 5 + nameLength, size});
    at += 5 + nameLength + size;
  }
  return fields;
}

class SpuStateSection : public SpuTest {
 protected:
  void save(OwnedStream& stream) {
    stream.cursor = 0;
    // Mode 0 saves and mode 1 loads; both return 1 on success.
    ASSERT_EQ(SPU_StateAction(&stream, 0), 1) << VRSS_LastError();
    stream.cursor = 0;
  }
  template <typename T>
  static void patch(OwnedStream& stream, const std::string& name, T value) {
    // Only the first field of that name is patched, and its size must equal the value's.
    for (const FieldAt& field : fieldsOf(stream)) {
      if (field.name != name) continue;
      ASSERT_EQ(field.size, sizeof value) << name;
      std::memcpy(stream.data + field.at, &value, sizeof value);
      return;
    }
    FAIL() << "no field " << name;
  }
  std::vector<std::uint8_t> blockBytes() {
    // The whole state block as raw bytes, for comparing before and after a refused load.
    return {reinterpret_cast<const std::uint8_t*>(state_), reinterpret_cast<const std::uint8_t*>(state_ + 1)};
  }
  // A block mid-way through the voice program.
  void play() {
    // After 300 samples the voices and reverb are mid-way when saved.
    spu_program::start(24);
    samples(300);
  }
};

TEST_F(SpuStateSection, SavesEightHundredNinetySixFieldsUnderSpu) {
  OwnedStream stream;
  save(stream);
  EXPECT_STREQ(reinterpret_cast<const char*>(stream.data), "SPU");
  const std::vector<FieldAt> fields = fieldsOf(stream);
  ASSERT_EQ(fields.size(), 896u);
  EXPECT_EQ(fields[0].name, "&Voices[0].DecodeBuffer[0]");
  EXPECT_EQ(fields[11].name, "((spu_cur->Voices)[0].Sweep[0]).Control");
  EXPECT_EQ(fields[35].name, "Voices[0].ADSR.SustainLevel");
  // Each voice contributes 36 fields, so the 24 voices fill entries 0 to 863 and the global fields
  // start at 864.
  EXPECT_EQ(fields[36 * 23 + 20].name, "Voices[23].CurAddr");
  EXPECT_EQ(fields[864].name, "NoiseDivider");
  EXPECT_EQ(fields[871].name, "((spu_cur->GlobalSweep)[0]).Control");
  EXPECT_EQ(fields[887].name, "regs.Regs");
  EXPECT_EQ(fields[895].name, "SPURAM");
  // 524288 bytes is 0x40000 halfwords.
  EXPECT_EQ(fields[895].size, 524288u);
}

TEST_F(SpuStateSection, LoadedBlockPlaysOnAsTheSavedOne) {
  play();
  OwnedStream stream;
  save(stream);
  s().OutputCount = 0;
  samples(500);
  const std::vector<std::int16_t> expected(&s().OutputFrames[0][0], &s().OutputFrames[500][0]);

  SPU_State* other = SPU_NewState();
  // Loading into a fresh block shows that the stream holds everything playback needs.
  SPU_BindState(other);
  ASSERT_EQ(SPU_StateAction(&stream, 1), 1) << VRSS_LastError();
  samples(500);
  const std::vector<std::int16_t> replayed(&other->OutputFrames[0][0], &other->OutputFrames[500][0]);
  EXPECT_EQ(replayed, expected);
  SPU_FreeState(other);
  // Rebinds the fixture's own block for the rest of the test and TearDown.
  SPU_BindState(state_);
}

TEST_F(SpuStateSection, LoadBringsIndicesIntoRange) {
  OwnedStream stream;
  save(stream);
  patch<std::uint32_t>(stream, "Voices[4].DecodeReadPos", 40);
  patch<std::uint32_t>(stream, "Voices[4].DecodeWritePos", 0xFFFFFFFF);
  patch<std::uint32_t>(stream, "Voices[4].DecodeAvail", 0x80000000);
  patch<std::uint32_t>(stream, "Voices[4].CurPhase", 0x12345);
  patch<std::uint32_t>(stream, "Voices[4].StartAddr", 0x7FFFF);
  patch<std::uint32_t>(stream, "Voices[4].CurAddr", 0xFFFFFFFF);
  patch<std::uint32_t>(stream, "Voices[4].LoopAddr", 0x40008);
  patch<std::int32_t>(stream, "clock_divider", 0);
  patch<std::uint32_t>(stream, "RWAddr", 0x40001);
  patch<std::uint32_t>(stream, "CWA", 0x3FF);
  patch<std::uint32_t>(stream, "ReverbWA", 0x7C000);
  patch<std::uint32_t>(stream, "RvbResPos", 100);
  patch<std::uint32_t>(stream, "ReverbCur", 0xFFFFFFFF);
  // Written raw over both two-entry volume arrays.
  const std::int32_t volumes[2] = {0x12345, -0x12345};
  for (const char* name : {"ReverbVol", "CDVol"}) {
    for (const FieldAt& field : fieldsOf(stream)) {
      if (field.name == name) std::memcpy(stream.data + field.at, volumes, sizeof volumes);
    }
  }
  ASSERT_EQ(SPU_StateAction(&stream, 1), 1) << VRSS_LastError();
  const SPU_Voice& v = voice(4);
  // The expectations match reducing each value to its range: 40 & 0x1F = 8, 0x12345 & 0xFFF =
  // 0x345, 0x40008 & 0x3FFFF = 8 and 100 & 0x3F = 36. A zero clock_divider goes back to 768, and
  // the volumes are cut to 16 bits, 0x12345 to 0x2345.
  EXPECT_EQ(v.DecodeReadPos, 8u);
  EXPECT_EQ(v.DecodeWritePos, 31u);
  EXPECT_EQ(v.DecodeAvail, 32u);
  EXPECT_EQ(v.CurPhase, 0x345u);
  EXPECT_EQ(v.StartAddr, 0x3FFFFu);
  EXPECT_EQ(v.CurAddr, 0x3FFFFu);
  EXPECT_EQ(v.LoopAddr, 8u);
  EXPECT_EQ(s().clock_divider, 768);
  EXPECT_EQ(s().RWAddr, 1u);
  EXPECT_EQ(s().CWA, 0x1FFu);
  EXPECT_EQ(s().ReverbWA, 0x3C000u);
  EXPECT_EQ(s().RvbResPos, 36u);
  EXPECT_EQ(s().ReverbCur, 0x3FFFFu);
  EXPECT_EQ(s().ReverbVol[0], 0x2345);
  EXPECT_EQ(s().CDVol[1], -0x2345);

  // The loaded block runs: everything it indexes is inside it.
  write(0x1AA, 0xC0C5);
  write(0x188, 0xFFFF);
  write(0x18A, 0xFF);
  samples(100);
}

TEST_F(SpuStateSection, RefusedLoadChangesNothing) {
  play();
  OwnedStream stream;
  save(stream);
  struct Case {
    const char* field;
    std::uint32_t value;
  };
  const Case cases[] = {{"Voices[2].ADSR.AttackRate", 0x80},
                        {"Voices[9].ADSR.DecayRate", 0x40},
                        {"Voices[23].ADSR.SustainRate", 0xFFFFFFFF},
                        {"Voices[0].ADSR.ReleaseRate", 0x7D}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    OwnedStream crafted;
    save(crafted);
    patch(crafted, c.field, c.value);
    // Moves the block on so that any partial load would differ from it.
    samples(3);
    const std::vector<std::uint8_t> before = blockBytes();
    EXPECT_EQ(SPU_StateAction(&crafted, 1), 0);
    EXPECT_NE(std::string(VRSS_LastError()).find("envelope rate"), std::string::npos) << VRSS_LastError();
    EXPECT_EQ(blockBytes(), before);
  }

  // A section cut short is refused by the serializer the same way.
  OwnedStream cut;
  save(cut);
  // Drops the last 1000 bytes, cutting into the final field.
  cut.length -= 1000;
  const std::vector<std::uint8_t> before = blockBytes();
  EXPECT_EQ(SPU_StateAction(&cut, 1), 0);
  EXPECT_EQ(blockBytes(), before);
}

TEST_F(SpuStateSection, LoadDrivesTheInterruptLineToTheLatch) {
  OwnedStream stream;
  save(stream);
  patch<bool>(stream, "IRQAsserted", true);
  spuHooks().irq.clear();
  ASSERT_EQ(SPU_StateAction(&stream, 1), 1);
  EXPECT_TRUE(s().IRQAsserted);
  ASSERT_EQ(spuHooks().irq.size(), 1u);
  EXPECT_EQ(spuHooks().irq[0], std::make_pair(9, true));
}

TEST_F(SpuStateSection, LoadKeepsTheFramesWaitingToBeRendered) {
  samples(5);
  OwnedStream stream;
  save(stream);
  samples(2);
  ASSERT_EQ(SPU_StateAction(&stream, 1), 1);
  // The count is 7, not the 5 at save time: the load leaves the frames already produced waiting to
  // be rendered.
  EXPECT_EQ(s().OutputCount, 7u);
}

}  // namespace
