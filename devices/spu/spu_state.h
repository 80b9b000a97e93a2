#pragma once
#include <cstdint>

// One machine's sound processor. Sound RAM addresses are in halfwords (18
// bits); registers that hold one count in 8-byte units.

inline constexpr int kSpuVoiceCount = 24;
inline constexpr std::uint32_t kSpuRamHalfwords = 0x40000;
inline constexpr std::uint32_t kSpuRamMask = kSpuRamHalfwords - 1;
inline constexpr std::uint32_t kSpuOutputCapacity = 4096;
inline constexpr std::int32_t kSpuTicksPerSample = 768;

enum SPU_EnvelopePhase : std::uint32_t { kSpuAttack = 0, kSpuDecay = 1, kSpuSustain = 2, kSpuRelease = 3 };

// A volume: the register, the volume in force and the sweep's rate divider.
struct SPU_Sweep {
  std::uint16_t Control;
  std::int16_t Current;
  std::uint32_t Divider;
};

struct SPU_ADSR {
  std::int16_t EnvLevel;
  std::uint32_t Divider;
  std::uint32_t Phase;  // SPU_EnvelopePhase
  bool AttackExp;
  bool SustainExp;
  bool SustainDec;
  bool ReleaseExp;
  std::uint32_t AttackRate;
  std::uint32_t DecayRate;    // 4 x the register field
  std::uint32_t SustainRate;
  std::uint32_t ReleaseRate;  // 4 x the register field
  std::uint32_t SustainLevel;
};

struct SPU_Voice {
  std::int16_t DecodeBuffer[32];
  std::int16_t DecodeM2;  // older previous decoded sample
  std::int16_t DecodeM1;  // newer previous decoded sample
  std::uint32_t DecodePlayDelay;
  std::uint32_t DecodeWritePos;
  std::uint32_t DecodeReadPos;
  std::uint32_t DecodeAvail;
  bool IgnoreSampLA;  // the CPU wrote the repeat address: loop-start blocks leave it
  std::uint8_t DecodeShift;
  std::uint8_t DecodeWeight;
  std::uint8_t DecodeFlags;
  SPU_Sweep Sweep[2];
  std::uint16_t Pitch;
  std::uint32_t CurPhase;  // 12-bit fraction of the pitch counter
  std::uint32_t StartAddr;
  std::uint32_t CurAddr;
  std::uint32_t LoopAddr;
  std::uint32_t ADSRControl;
  std::int32_t PreLRSample;  // enveloped sample before volume; modulates the next voice
  SPU_ADSR ADSR;
};

struct SPU_State {
  SPU_Voice Voices[kSpuVoiceCount];
  std::uint32_t NoiseDivider;
  std::uint32_t NoiseCounter;
  std::uint16_t LFSR;
  std::uint32_t FM_Mode;  // bit n: voice n
  std::uint32_t Noise_Mode;
  std::uint32_t Reverb_Mode;
  std::uint32_t ReverbWA;
  SPU_Sweep GlobalSweep[2];
  std::int32_t ReverbVol[2];
  std::int32_t CDVol[2];
  std::int32_t ExternVol[2];
  std::uint32_t IRQAddr;
  std::uint32_t RWAddr;
  std::uint16_t SPUControl;
  std::uint32_t VoiceOn;  // key on and key off bits written since the last sample
  std::uint32_t VoiceOff;
  std::uint32_t BlockEnd;
  std::uint32_t CWA;  // capture write position, 9 bits
  std::uint16_t Regs[256];  // every register written below 0x1F801E00
  std::uint16_t AuxRegs[16];
  std::int16_t RDSB[2][128];  // reverb input history, each value twice
  std::uint32_t RvbResPos;
  std::int16_t RUSB[2][64];  // reverb output history, each value twice
  std::uint32_t ReverbCur;
  bool IRQAsserted;
  std::int32_t clock_divider;  // CPU ticks left until the next sample
  std::uint32_t OutputCount;
  std::int16_t OutputFrames[kSpuOutputCapacity][2];
  std::uint16_t SPURAM[kSpuRamHalfwords];
};
