/*
 * Tests the MDEC block's save/load section: the names and sizes of the fields it saves, a decode
 * that resumes exactly after loading, positions that are wrapped into range on load, and states
 * that are refused. The fixture saves the bound block into a stream, patches single named fields
 * in it, and copies the block's raw bytes so that a refused load can be checked for side effects.
 * A test that loads into a second block must free it, bind the fixture's block again and reset it
 * before the next case.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "devices/mdec/mdec.h"
#include "devices/mdec/mdec_state.h"
#include "devices/state/state_section.h"
#include "tests/devices/mdec/mdec_fixture.h"
#include "tests/support/mdec_encoder.h"
#include "tests/support/state_stream.h"

namespace {

using namespace mdec_test;
using namespace test_support::mdec;
using test_support::OwnedStream;
using test_support::SavedField;

class MdecStateSection : public MdecTest {
 protected:
  // Rewinds the cursor before saving so the section is written from the start, and again after so
  // that a following load (action 1) reads it from the start; action 0 saves.
  void save(OwnedStream& stream) {
    stream.cursor = 0;
    ASSERT_EQ(MDEC_StateAction(&stream, 0), 1) << VRSS_LastError();
    stream.cursor = 0;
  }
  // The whole block as raw bytes, so that a refused load can be shown to leave every byte as it
  // was.
  std::vector<std::uint8_t> blockBytes() {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&mdec());
    return {bytes, bytes + sizeof(MDEC_State)};
  }
  // Writes a value into a saved field of any width, low bytes first.
  static void patch(OwnedStream& stream, const std::string& name, std::int64_t value) {
    // The field's saved width is looked up by name so that a value written as 64 bits fits 1-, 2-
    // or 4-byte fields; an assertion here only ends the helper, but the test is still marked
    // failed.
    for (const SavedField& field : test_support::savedFields(stream)) {
      if (field.name == name) {
        ASSERT_TRUE(test_support::patchField(stream, name, &value, field.size));
        return;
      }
    }
    FAIL() << "no field " << name;
  }
  // Two colour macroblocks' words.
  static std::vector<std::uint32_t> twoMacroblocks() {
    // Each colour macroblock decodes to 192 words at 24 bits, so the two give the 384 words the
    // tests check for.
    std::vector<std::uint16_t> codes = encodeColour(smoothPicture(0), fineTables()).codes;
    const std::vector<std::uint16_t> more = encodeColour(smoothPicture(1), fineTables()).codes;
    codes.insert(codes.end(), more.begin(), more.end());
    return packCodes(codes);
  }
};

TEST_F(MdecStateSection, SavesThirtyOneFieldsUnderMdec) {
  OwnedStream stream;
  save(stream);
  // The stream opens with the section name as a NUL-terminated string.
  EXPECT_STREQ(reinterpret_cast<const char*>(stream.data), "MDEC");
  const std::vector<std::pair<std::string, std::uint32_t>> expected = {
      {"ClockCounter", 4},
      {"MDRPhase", 4},
      {"&(mdec_cur->InFIFO).data[0]", 128},
      {"(mdec_cur->InFIFO).read_pos", 4},
      {"(mdec_cur->InFIFO).write_pos", 4},
      {"(mdec_cur->InFIFO).in_count", 4},
      {"&(mdec_cur->OutFIFO).data[0]", 128},
      {"(mdec_cur->OutFIFO).read_pos", 4},
      {"(mdec_cur->OutFIFO).write_pos", 4},
      {"(mdec_cur->OutFIFO).in_count", 4},
      {"&block_y[0][0]", 64},
      {"&block_cb[0][0]", 64},
      {"&block_cr[0][0]", 64},
      {"Control", 4},
      {"Command", 4},
      {"InCommand", 1},
      {"&QMatrix[0][0]", 128},
      {"QMIndex", 4},
      {"&IDCTMatrix[0]", 128},
      {"IDCTMIndex", 4},
      {"QScale", 1},
      {"&Coeff[0]", 128},
      {"CoeffIndex", 4},
      {"DecodeWB", 4},
      {"&PixelBuffer.pix32[0]", 192},
      {"PixelBufferReadOffset", 4},
      {"PixelBufferCount32", 4},
      {"InCounter", 2},
      {"RAMOffsetY", 1},
      {"RAMOffsetCounter", 1},
      {"RAMOffsetWWS", 1},
  };
  // Compared as one vector, so order matters as well as names and sizes.
  std::vector<std::pair<std::string, std::uint32_t>> saved;
  for (const SavedField& field : test_support::savedFields(stream)) saved.emplace_back(field.name, field.size);
  EXPECT_EQ(saved, expected);
}

// Saved at any word of a decode, a state loaded into a fresh block finishes
// the decode with exactly the words the uninterrupted one gives.
TEST_F(MdecStateSection, LoadedBlockDecodesOnAsTheSavedOne) {
  loadTables(fineTables());
  const std::vector<std::uint32_t> words = twoMacroblocks();
  DmaDecode whole;
  whole.start(decodeCommand(2), words.size());
  whole.feed(words.data(), words.size());
  const std::vector<std::uint32_t> expected = whole.finish();
  ASSERT_EQ(expected.size(), 384u);

  // Every ninth word from the first, so saves fall at many points inside both macroblocks.
  for (std::size_t split = 1; split < words.size(); split += 9) {
    SCOPED_TRACE(fmt::format("saved after word {}", split));
    DmaDecode decode;
    decode.start(decodeCommand(2), words.size());
    decode.feed(words.data(), split);
    OwnedStream stream;
    save(stream);
    // Copied at the moment of saving, so the replay's reader picks up exactly where the saved
    // block stood.
    const DmaDecode resumed = decode;
    // The saved block goes on changing; the loaded copy must not see that.
    decode.feed(words.data() + split, std::min<std::size_t>(3, words.size() - split));

    // Loading into a second block shows the state alone carries the decode, with nothing taken
    // from the fixture's block.
    MDEC_State* other = MDEC_NewState();
    MDEC_BindState(other);
    ASSERT_EQ(MDEC_StateAction(&stream, 1), 1) << VRSS_LastError();
    DmaDecode replay = resumed;
    replay.feed(words.data() + split, words.size() - split);
    EXPECT_EQ(replay.finish(), expected);
    MDEC_FreeState(other);
    // Rebinds and resets the fixture's block so the next split starts a clean decode.
    MDEC_BindState(&mdec());
    control(kReset);
  }
}

// After a whole decode the pixel buffer is spent; a reset or the next
// decode command must leave it so that a state taken then loads.
TEST_F(MdecStateSection, StateTakenBetweenDecodesLoads) {
  // Both ways the pixel buffer can be left spent after a finished decode.
  const std::pair<const char*, std::uint32_t> nexts[] = {{"reset", kReset}, {"next decode", decodeCommand(2) | 40}};
  for (const auto& [name, word] : nexts) {
    SCOPED_TRACE(name);
    loadTables(fineTables());
    const std::vector<std::uint32_t> words = twoMacroblocks();
    DmaDecode decode;
    decode.start(decodeCommand(2), words.size());
    decode.feed(words.data(), words.size());
    ASSERT_EQ(decode.finish().size(), 384u);
    if (word == kReset) {
      control(kReset);
    } else {
      data(word);
    }
    OwnedStream stream;
    save(stream);
    MDEC_State* other = MDEC_NewState();
    MDEC_BindState(other);
    EXPECT_EQ(MDEC_StateAction(&stream, 1), 1) << VRSS_LastError();
    MDEC_FreeState(other);
    MDEC_BindState(&mdec());
    control(kReset);
  }
}

TEST_F(MdecStateSection, LoadBringsPositionsIntoRange) {
  loadTables(fineTables());
  OwnedStream stream;
  save(stream);
  // The expected values below are each patched value wrapped into its range: FIFO positions modulo
  // 32 (33 to 1, 0xFFFFFFFF to 31, 100 to 4), FIFO counts modulo 33 (40 to 7, 33 to 0), the
  // 48-word pixel count modulo 49 (60 to 11), QMIndex modulo 128 and IDCTMIndex modulo 64.
  const std::pair<const char*, std::int64_t> patches[] = {
      {"(mdec_cur->InFIFO).read_pos", 33},      {"(mdec_cur->InFIFO).write_pos", 0xFFFFFFFF},
      {"(mdec_cur->InFIFO).in_count", 40},      {"(mdec_cur->OutFIFO).in_count", 33},
      {"(mdec_cur->OutFIFO).read_pos", 100},    {"PixelBufferCount32", 60},
      {"QMIndex", 200},                         {"IDCTMIndex", 100},
  };
  for (const auto& [name, value] : patches) patch(stream, name, value);
  ASSERT_EQ(MDEC_StateAction(&stream, 1), 1) << VRSS_LastError();
  EXPECT_EQ(mdec().InFIFO.read_pos, 1u);
  EXPECT_EQ(mdec().InFIFO.write_pos, 31u);
  EXPECT_EQ(mdec().InFIFO.in_count, 7u);
  EXPECT_EQ(mdec().OutFIFO.in_count, 0u);
  EXPECT_EQ(mdec().OutFIFO.read_pos, 4u);
  EXPECT_EQ(mdec().PixelBufferCount32, 11u);
  EXPECT_EQ(mdec().QMIndex, 72u);
  EXPECT_EQ(mdec().IDCTMIndex, 36u);
  // The loaded block runs on what it indexes.
  command(0x40000001, quantUpload(fineTables()));
  EXPECT_EQ(status() & 0x20000000, 0u);
}

TEST_F(MdecStateSection, CraftedStateIsRefusedWholeAndChangesNothing) {
  loadTables(fineTables());
  const std::vector<std::uint32_t> words = twoMacroblocks();
  DmaDecode decode;
  decode.start(decodeCommand(2), words.size());
  decode.feed(words.data(), 40);
  // Forty words into a 24-bit decode leave a row width of 6, which the RAMOffsetCounter reasons
  // below name.
  ASSERT_EQ(mdec().RAMOffsetWWS, 6);

  struct Case {
    std::vector<std::pair<const char*, std::int64_t>> patches;
    const char* reason;
  };
  // Each case patches a fresh save; the load must fail with an error message that contains the
  // reason text.
  const Case cases[] = {
      {{{"MDRPhase", 7}}, "MDRPhase 7 names no wait"},
      {{{"MDRPhase", 0}}, "MDRPhase 0 disagrees with InCommand 1"},
      {{{"InCommand", 0}}, "disagrees with InCommand 0"},
      {{{"ClockCounter", -5000}}, "ClockCounter -5000 is below -1024"},
      {{{"CoeffIndex", 65}}, "CoeffIndex 65"},
      {{{"CoeffIndex", 0x80000000}}, "CoeffIndex 2147483648"},
      {{{"DecodeWB", 6}}, "DecodeWB 6"},
      {{{"PixelBufferCount32", 10}, {"PixelBufferReadOffset", 11}}, "PixelBufferReadOffset 11 is past"},
      {{{"MDRPhase", 5}, {"InCounter", 32}}, "InCounter 32"},
      {{{"RAMOffsetWWS", 255}}, "RAMOffsetWWS 255"},
      {{{"RAMOffsetCounter", 0}}, "RAMOffsetCounter 0 is outside a row of 6"},
      {{{"RAMOffsetCounter", 7}}, "RAMOffsetCounter 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    OwnedStream stream;
    save(stream);
    for (const auto& [name, value] : c.patches) patch(stream, name, value);
    // Taken before the load, so any partial write by a refused load shows as a difference.
    const std::vector<std::uint8_t> before = blockBytes();
    EXPECT_EQ(MDEC_StateAction(&stream, 1), 0);
    EXPECT_NE(std::string(VRSS_LastError()).find(c.reason), std::string::npos) << VRSS_LastError();
    EXPECT_EQ(blockBytes(), before);
  }

  // A section cut short is refused by the serializer the same way.
  OwnedStream cut;
  save(cut);
  // Dropping the last 100 bytes leaves fields unread, and the load must still fail without
  // touching the block.
  cut.length -= 100;
  const std::vector<std::uint8_t> before = blockBytes();
  EXPECT_EQ(MDEC_StateAction(&cut, 1), 0);
  EXPECT_EQ(blockBytes(), before);
}

}  // namespace
