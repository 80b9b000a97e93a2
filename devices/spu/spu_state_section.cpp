/*
 * Saves and loads the sound processor's state as one section named "SPU". sectionFields lists each
 * saved field of a state block as pointer, size, flag and name, taking the voice names that
 * voiceFieldNames builds once in the same order. Saving hands that list, built over the live
 * state, to VRSS_StateAction. Loading reads into a staged copy, refuses envelope rates above their
 * register's range, brings positions and addresses back inside their buffers, and only then copies
 * the result over the live state and drives the interrupt line from the loaded latch.
 */
#include <algorithm>
#include <array>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "devices/spu/spu.h"
#include "devices/spu/spu_engine.h"
#include "devices/spu/spu_state.h"
#include "devices/state/state_section.h"

namespace {

constexpr char kSectionName[] = "SPU";
// Per voice: the decode buffer, 10 plain fields, two sweeps of 3 and 19 after them, 1 + 10 + 6 +
// 19 = 36; sectionFields must add exactly this many per voice in the same order, or names land on
// the wrong fields.
constexpr int kVoiceFieldCount = 36;

// The 36 field names of each voice, "&Voices[0].DecodeBuffer[0]" to
// "Voices[23].ADSR.SustainLevel", made once.
const std::vector<std::string>& voiceFieldNames() {
  // A function-local static, so the strings live for the whole program and the c_str pointers
  // handed to each StateField stay valid after sectionFields returns.
  static const std::vector<std::string> names = [] {
    static constexpr const char* kPlain[] = {
        "DecodeM2",        "DecodeM1",     "DecodePlayDelay", "DecodeWritePos",  "DecodeReadPos",
        "DecodeAvail",     "DecodeShift",  "DecodeWeight",    "DecodeFlags",     "IgnoreSampLA"};
    // This order follows the adds in sectionFields, ADSRControl before LoopAddr included.
    static constexpr const char* kAfterSweeps[] = {
        "Pitch",           "CurPhase",          "StartAddr",         "CurAddr",           "ADSRControl",
        "LoopAddr",        "PreLRSample",       "ADSR.EnvLevel",     "ADSR.Divider",      "ADSR.Phase",
        "ADSR.AttackExp",  "ADSR.SustainExp",   "ADSR.SustainDec",   "ADSR.ReleaseExp",   "ADSR.AttackRate",
        "ADSR.DecayRate",  "ADSR.SustainRate",  "ADSR.ReleaseRate",  "ADSR.SustainLevel"};
    std::vector<std::string> out;
    out.reserve(kSpuVoiceCount * kVoiceFieldCount);
    for (int v = 0; v < kSpuVoiceCount; ++v) {
      out.push_back(fmt::format("&Voices[{}].DecodeBuffer[0]", v));
      for (const char* name : kPlain) out.push_back(fmt::format("Voices[{}].{}", v, name));
      for (int side = 0; side < 2; ++side) {
        for (const char* member : {"Control", "Current", "Divider"}) {
          out.push_back(fmt::format("((spu_cur->Voices)[{}].Sweep[{}]).{}", v, side, member));
        }
      }
      for (const char* name : kAfterSweeps) out.push_back(fmt::format("Voices[{}].{}", v, name));
    }
    return out;
  }();
  return names;
}

// The section's 896 fields over one block.
std::vector<StateField> sectionFields(SPU_State& s) {
  std::vector<StateField> fields;
  // 24 × 36 = 864 voice fields, then 32 state-wide fields and the closing null entry: 33 more.
  fields.reserve(kSpuVoiceCount * kVoiceFieldCount + 33);
  const auto add = [&](void* data, std::uint32_t size, const char* name) { fields.push_back({data, size, 0, name}); };
  const auto flag = [&](bool* data, const char* name) { fields.push_back({data, 1, kStateFieldBool, name}); };
  const std::vector<std::string>& names = voiceFieldNames();
  for (int v = 0; v < kSpuVoiceCount; ++v) {
    SPU_Voice& voice = s.Voices[v];
    // Voice v's names start at index v × 36; each add moves `name` on by one, so voice v's last
    // add takes index v × 36 + 35.
    const std::string* name = &names[v * kVoiceFieldCount];
    add(voice.DecodeBuffer, sizeof voice.DecodeBuffer, (name++)->c_str());
    add(&voice.DecodeM2, 2, (name++)->c_str());
    add(&voice.DecodeM1, 2, (name++)->c_str());
    add(&voice.DecodePlayDelay, 4, (name++)->c_str());
    add(&voice.DecodeWritePos, 4, (name++)->c_str());
    add(&voice.DecodeReadPos, 4, (name++)->c_str());
    add(&voice.DecodeAvail, 4, (name++)->c_str());
    add(&voice.DecodeShift, 1, (name++)->c_str());
    add(&voice.DecodeWeight, 1, (name++)->c_str());
    add(&voice.DecodeFlags, 1, (name++)->c_str());
    flag(&voice.IgnoreSampLA, (name++)->c_str());
    for (SPU_Sweep& sweep : voice.Sweep) {
      add(&sweep.Control, 2, (name++)->c_str());
      add(&sweep.Current, 2, (name++)->c_str());
      add(&sweep.Divider, 4, (name++)->c_str());
    }
    add(&voice.Pitch, 2, (name++)->c_str());
    add(&voice.CurPhase, 4, (name++)->c_str());
    add(&voice.StartAddr, 4, (name++)->c_str());
    add(&voice.CurAddr, 4, (name++)->c_str());
    add(&voice.ADSRControl, 4, (name++)->c_str());
    add(&voice.LoopAddr, 4, (name++)->c_str());
    add(&voice.PreLRSample, 4, (name++)->c_str());
    SPU_ADSR& adsr = voice.ADSR;
    add(&adsr.EnvLevel, 2, (name++)->c_str());
    add(&adsr.Divider, 4, (name++)->c_str());
    add(&adsr.Phase, 4, (name++)->c_str());
    flag(&adsr.AttackExp, (name++)->c_str());
    flag(&adsr.SustainExp, (name++)->c_str());
    flag(&adsr.SustainDec, (name++)->c_str());
    flag(&adsr.ReleaseExp, (name++)->c_str());
    add(&adsr.AttackRate, 4, (name++)->c_str());
    add(&adsr.DecayRate, 4, (name++)->c_str());
    add(&adsr.SustainRate, 4, (name++)->c_str());
    add(&adsr.ReleaseRate, 4, (name++)->c_str());
    add(&adsr.SustainLevel, 4, (name++)->c_str());
  }
  add(&s.NoiseDivider, 4, "NoiseDivider");
  add(&s.NoiseCounter, 4, "NoiseCounter");
  add(&s.LFSR, 2, "LFSR");
  add(&s.FM_Mode, 4, "FM_Mode");
  add(&s.Noise_Mode, 4, "Noise_Mode");
  add(&s.Reverb_Mode, 4, "Reverb_Mode");
  add(&s.ReverbWA, 4, "ReverbWA");
  add(&s.GlobalSweep[0].Control, 2, "((spu_cur->GlobalSweep)[0]).Control");
  add(&s.GlobalSweep[0].Current, 2, "((spu_cur->GlobalSweep)[0]).Current");
  add(&s.GlobalSweep[0].Divider, 4, "((spu_cur->GlobalSweep)[0]).Divider");
  add(&s.GlobalSweep[1].Control, 2, "((spu_cur->GlobalSweep)[1]).Control");
  add(&s.GlobalSweep[1].Current, 2, "((spu_cur->GlobalSweep)[1]).Current");
  add(&s.GlobalSweep[1].Divider, 4, "((spu_cur->GlobalSweep)[1]).Divider");
  add(s.ReverbVol, sizeof s.ReverbVol, "ReverbVol");
  add(s.CDVol, sizeof s.CDVol, "CDVol");
  add(s.ExternVol, sizeof s.ExternVol, "ExternVol");
  add(&s.IRQAddr, 4, "IRQAddr");
  add(&s.RWAddr, 4, "RWAddr");
  add(&s.SPUControl, 2, "SPUControl");
  add(&s.VoiceOn, 4, "VoiceOn");
  add(&s.VoiceOff, 4, "VoiceOff");
  add(&s.BlockEnd, 4, "BlockEnd");
  add(&s.CWA, 4, "CWA");
  add(s.Regs, sizeof s.Regs, "regs.Regs");
  add(s.AuxRegs, sizeof s.AuxRegs, "AuxRegs");
  add(s.RDSB, sizeof s.RDSB, "&RDSB[0][0]");
  add(&s.RvbResPos, 4, "RvbResPos");
  add(s.RUSB, sizeof s.RUSB, "&RUSB[0][0]");
  add(&s.ReverbCur, 4, "ReverbCur");
  flag(&s.IRQAsserted, "IRQAsserted");
  add(&s.clock_divider, 4, "clock_divider");
  add(s.SPURAM, sizeof s.SPURAM, "SPURAM");
  // An all-null entry closes the list, after the 896 real fields.
  fields.push_back({nullptr, 0, 0, nullptr});
  return fields;
}

// The envelope rates are shift counts of the rate rule: a rate its register
// cannot hold would shift past the word.
bool validate(const SPU_State& s, std::string& error) {
  for (int v = 0; v < kSpuVoiceCount; ++v) {
    const SPU_ADSR& a = s.Voices[v].ADSR;
    // 0x7F is the full 7-bit field; 0x3C is 15 << 2 and 0x7C is 31 << 2, the largest values
    // SPU_DeriveEnvelope makes from its scaled decay and release fields.
    const std::array<std::pair<std::uint32_t, std::uint32_t>, 4> rates = {
        {{a.AttackRate, 0x7F}, {a.DecayRate, 0x3C}, {a.SustainRate, 0x7F}, {a.ReleaseRate, 0x7C}}};
    for (const auto& [rate, limit] : rates) {
      // The first rate over its limit ends the check, giving for example "voice 3 has envelope
      // rate 64 above its register's 60".
      if (rate > limit) {
        error = fmt::format("voice {} has envelope rate {} above its register's {}", v, rate, limit);
        return false;
      }
    }
  }
  return true;
}

// Every value that indexes sound RAM or a buffer is brought back inside it.
void bringIntoRange(SPU_State& s) {
  for (SPU_Voice& voice : s.Voices) {
    // The decode ring holds 32 samples: read and write positions are kept in 0..31, and at most 32
    // can be available.
    voice.DecodeWritePos &= 31;
    voice.DecodeReadPos &= 31;
    voice.DecodeAvail = std::min<std::uint32_t>(voice.DecodeAvail, 32);
    voice.CurPhase &= 0xFFF;
    voice.StartAddr &= kSpuRamMask;
    voice.CurAddr &= kSpuRamMask;
    voice.LoopAddr &= kSpuRamMask;
  }
  // A count outside 1..768 becomes a full sample period; 5000, for example, becomes 768, so
  // SPU_UpdateFromCDC still brings a sample due within one period.
  if (s.clock_divider < 1 || s.clock_divider > kSpuTicksPerSample) s.clock_divider = kSpuTicksPerSample;
  s.RWAddr &= kSpuRamMask;
  s.CWA &= 0x1FF;
  s.ReverbWA &= kSpuRamMask;
  // Masked to 0..63.
  s.RvbResPos &= 63;
  s.ReverbCur &= kSpuRamMask;
  // The volumes are 16-bit registers; wider values would overflow the mix.
  for (std::int32_t* pair : {s.ReverbVol, s.CDVol, s.ExternVol}) {
    // Truncating to 16 bits keeps the low half as a signed value: 0x18000 becomes -32768.
    for (int side = 0; side < 2; ++side) pair[side] = static_cast<std::int16_t>(pair[side]);
  }
}

int loadSection(SPU_State& s, StateBuffer* stream) {
  // The section lands in a copy first, so a refused one leaves the core as it
  // was.
  auto staged = std::make_unique<SPU_State>(s);
  // The fields point into the staged copy, so the read below fills the copy and never the live
  // state.
  const std::vector<StateField> fields = sectionFields(*staged);
  // A failed read returns 0 before anything reaches `s`.
  if (!VRSS_StateAction(stream, 1, fields.data(), kSectionName)) return 0;
  std::string error;
  // On a refusal the staged copy is dropped and `s` is left as it was.
  if (!validate(*staged, error)) return VRSS_Refuse(fmt::format("section '{}': {}", kSectionName, error).c_str());
  bringIntoRange(*staged);
  // Members the section does not list, such as OutputCount and OutputFrames, were copied from `s`
  // into the stage and so keep their current values.
  s = *staged;
  // The line is driven from the loaded latch.
  SPU_DriveIrqLine(s.IRQAsserted);
  return 1;
}

}  // namespace

int SPU_StateAction(StateBuffer* stream, int load) {
  SPU_State& s = *SPU_CurState();
  // Loading goes through the staged copy; saving below lists the fields over the live state
  // directly.
  if (load) return loadSection(s, stream);
  const std::vector<StateField> fields = sectionFields(s);
  return VRSS_StateAction(stream, 0, fields.data(), kSectionName);
}
