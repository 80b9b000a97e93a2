/*
 * Saves and loads the motion decoder's section "MDEC" for the bound state block. sectionFields
 * builds a list that points into a given MDEC_State, one entry per member with its byte size and
 * saved name. Saving hands that list for the bound block straight to VRSS_StateAction. Loading
 * fills a copy, reduces wrapping positions with bringIntoRange, checks the remaining indices with
 * validate, and copies the result over the bound block only if every check passes.
 */
#include <string>
#include <vector>

#include <fmt/format.h>

#include "devices/mdec/mdec.h"
#include "devices/mdec/mdec_engine.h"
#include "devices/mdec/mdec_state.h"
#include "devices/state/state_section.h"

namespace {

// Saving and loading both pass this name, so a save is read back under the same section.
constexpr char kSectionName[] = "MDEC";

// No running core leaves its budget lower: it only spends a finished block's
// clocks, twice at most, after finding some left.
constexpr std::int32_t kLowestClockCounter = -2 * kMdecBlockClocks;

// The entries point into `s`, so a list is good only while that block lives; each call builds a
// fresh one.
std::vector<StateField> sectionFields(MDEC_State& s) {
  std::vector<StateField> fields;
  // Sizes are byte counts: 4 for each 32-bit member, 2 for InCounter, 1 for byte members; every
  // entry but InCommand carries flags 0.
  const auto add = [&](void* data, std::uint32_t size, const char* name) { fields.push_back({data, size, 0, name}); };
  add(&s.ClockCounter, 4, "ClockCounter");
  add(&s.MDRPhase, 4, "MDRPhase");
  add(s.InFIFO.data, sizeof s.InFIFO.data, "&(mdec_cur->InFIFO).data[0]");
  add(&s.InFIFO.read_pos, 4, "(mdec_cur->InFIFO).read_pos");
  add(&s.InFIFO.write_pos, 4, "(mdec_cur->InFIFO).write_pos");
  add(&s.InFIFO.in_count, 4, "(mdec_cur->InFIFO).in_count");
  add(s.OutFIFO.data, sizeof s.OutFIFO.data, "&(mdec_cur->OutFIFO).data[0]");
  add(&s.OutFIFO.read_pos, 4, "(mdec_cur->OutFIFO).read_pos");
  add(&s.OutFIFO.write_pos, 4, "(mdec_cur->OutFIFO).write_pos");
  add(&s.OutFIFO.in_count, 4, "(mdec_cur->OutFIFO).in_count");
  add(s.block_y, sizeof s.block_y, "&block_y[0][0]");
  add(s.block_cb, sizeof s.block_cb, "&block_cb[0][0]");
  add(s.block_cr, sizeof s.block_cr, "&block_cr[0][0]");
  add(&s.Control, 4, "Control");
  add(&s.Command, 4, "Command");
  fields.push_back({&s.InCommand, 1, kStateFieldBool, "InCommand"});
  add(s.QMatrix, sizeof s.QMatrix, "&QMatrix[0][0]");
  add(&s.QMIndex, 4, "QMIndex");
  add(s.IDCTMatrix, sizeof s.IDCTMatrix, "&IDCTMatrix[0]");
  add(&s.IDCTMIndex, 4, "IDCTMIndex");
  add(&s.QScale, 1, "QScale");
  add(s.Coeff, sizeof s.Coeff, "&Coeff[0]");
  add(&s.CoeffIndex, 4, "CoeffIndex");
  add(&s.DecodeWB, 4, "DecodeWB");
  add(s.PixelBuffer.pix32, sizeof s.PixelBuffer.pix32, "&PixelBuffer.pix32[0]");
  add(&s.PixelBufferReadOffset, 4, "PixelBufferReadOffset");
  add(&s.PixelBufferCount32, 4, "PixelBufferCount32");
  add(&s.InCounter, 2, "InCounter");
  add(&s.RAMOffsetY, 1, "RAMOffsetY");
  add(&s.RAMOffsetCounter, 1, "RAMOffsetCounter");
  add(&s.RAMOffsetWWS, 1, "RAMOffsetWWS");
  // The all-null entry ends the list, because callers pass only fields.data() and no count.
  fields.push_back({nullptr, 0, 0, nullptr});
  return fields;
}

// Positions that wrap anyway are reduced as the core reduces them.
void bringIntoRange(MDEC_State& s) {
  // A FIFO has 32 slots but may hold 0 to 32 words, hence modulus 33 for in_count; a saved
  // read_pos of 37 becomes 5.
  for (MDEC_FIFO* fifo : {&s.InFIFO, &s.OutFIFO}) {
    fifo->read_pos %= kMdecFifoWords;
    fifo->write_pos %= kMdecFifoWords;
    fifo->in_count %= kMdecFifoWords + 1;
  }
  s.PixelBufferCount32 %= kMdecPixelWords + 1;
  // QMIndex runs through both 64-byte tables (128 places) and IDCTMIndex through the one 64-entry
  // matrix, so a QMIndex of 130 becomes 2.
  s.QMIndex &= 127;
  s.IDCTMIndex &= 63;
}

// Everything else that steers an index must be a value the core itself can
// leave behind.
bool validate(const MDEC_State& s, std::string& error) {
  // The first failing check sets `error` and the answer is false; a state that passes every check
  // leaves `error` untouched.
  if (s.MDRPhase >= kMdecPhaseCount) {
    error = fmt::format("MDRPhase {} names no wait of the command loop", s.MDRPhase);
  } else if ((s.MDRPhase != kMdecAwaitCommand) != s.InCommand) {
    error = fmt::format("MDRPhase {} disagrees with InCommand {}", s.MDRPhase, s.InCommand ? 1 : 0);
  } else if (s.ClockCounter < kLowestClockCounter) {
    error = fmt::format("ClockCounter {} is below {}", s.ClockCounter, kLowestClockCounter);
  } else if (s.CoeffIndex > 64) {
    error = fmt::format("CoeffIndex {} is past the block's 64 coefficients", s.CoeffIndex);
  } else if (s.DecodeWB > 5) {
    error = fmt::format("DecodeWB {} names no block of a macroblock", s.DecodeWB);
  } else if (s.PixelBufferReadOffset > s.PixelBufferCount32) {
    error = fmt::format("PixelBufferReadOffset {} is past PixelBufferCount32 {}", s.PixelBufferReadOffset,
                        s.PixelBufferCount32);
  } else if ((s.MDRPhase == kMdecAwaitQuantWord || s.MDRPhase == kMdecAwaitIdctWord) && s.InCounter >= 32) {
    error = fmt::format("InCounter {} is more than a table upload's 32 words", s.InCounter);
  } else if (s.RAMOffsetWWS != 0 && s.RAMOffsetWWS != 4 && s.RAMOffsetWWS != 6) {
    error = fmt::format("RAMOffsetWWS {} is no row width of a placed depth", s.RAMOffsetWWS);
  } else if (s.RAMOffsetWWS != 0 && (s.RAMOffsetCounter == 0 || s.RAMOffsetCounter > s.RAMOffsetWWS)) {
    error = fmt::format("RAMOffsetCounter {} is outside a row of {} words", s.RAMOffsetCounter, s.RAMOffsetWWS);
  } else {
    return true;
  }
  return false;
}

int loadSection(MDEC_State& s, StateBuffer* stream) {
  // The section lands in a copy first, so a refused one leaves the core as it
  // was.
  MDEC_State staged = s;
  const std::vector<StateField> fields = sectionFields(staged);
  // A malformed stream answers 0 here, and the bound block stays as it was because only `staged`
  // has been written.
  if (!VRSS_StateAction(stream, 1, fields.data(), kSectionName)) return 0;
  // Reducing comes before the checks, so validate compares reduced values, for example the read
  // offset against a count already below 49.
  bringIntoRange(staged);
  std::string error;
  if (!validate(staged, error)) return VRSS_Refuse(fmt::format("section '{}': {}", kSectionName, error).c_str());
  s = staged;
  return 1;
}

}  // namespace

// A load runs through a staged copy; a save reads the bound block directly.
int MDEC_StateAction(StateBuffer* stream, int load) {
  MDEC_State& s = *MDEC_CurState();
  if (load) return loadSection(s, stream);
  const std::vector<StateField> fields = sectionFields(s);
  return VRSS_StateAction(stream, 0, fields.data(), kSectionName);
}
