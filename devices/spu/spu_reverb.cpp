#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "devices/spu/spu_engine.h"
#include "devices/spu/spu_state.h"

namespace {

// The 32 reverb registers as they lie in the mirror from 0x1F801DC0: the
// volumes signed, the offsets in 8-byte units; a left/right pair is one
// entry indexed by side.
struct ReverbRegisters {
  std::uint16_t dAPF1, dAPF2;
  std::int16_t vIIR, vCOMB1, vCOMB2, vCOMB3, vCOMB4, vWALL, vAPF1, vAPF2;
  std::uint16_t mSAME[2], mCOMB1[2], mCOMB2[2], dSAME[2], mDIFF[2], mCOMB3[2], mCOMB4[2], dDIFF[2];
  std::uint16_t mAPF1[2], mAPF2[2];
  std::int16_t vIN[2];
};
static_assert(sizeof(ReverbRegisters) == 32 * sizeof(std::uint16_t));

ReverbRegisters reverbRegisters(const SPU_State& s) {
  ReverbRegisters r;
  std::memcpy(&r, &s.Regs[kSpuReverbRegisters >> 1], sizeof r);
  return r;
}

// The 39-tap half-band filter of the 2:1 resampling, padded with zeros to
// whole groups of eight.
alignas(16) constexpr std::int16_t kHalfBand[40] = {
    -1, 0, 2, 0, -10, 0, 35, 0, -103, 0, 266, 0, -616, 0, 1332, 0, -2960, 0, 10246,  //
    16384,                                                                            //
    10246, 0, -2960, 0, 1332, 0, -616, 0, 266, 0, -103, 0, 35, 0, -10, 0, 2, 0, -1, 0};
// Back up at the full rate every other input is a zero: one output sees only
// the centre tap, the next only these twenty.
alignas(16) constexpr std::int16_t kHalfBandOuter[24] = {-1,    2,     -10,  35,   -103, 266, -616, 1332,
                                                         -2960, 10246, 10246, -2960, 1332, -616, 266, -103,
                                                         35,    -10,   2,     -1,    0,    0,    0,    0};

// The sum of kGroups x 8 products of halfwords. No sum of these filters can
// leave 32 bits: their weights add up to under 65,536 in size.
template <int kGroups>
std::int32_t dotProduct(const std::int16_t* samples, const std::int16_t* weights) {
  __m128i sum = _mm_setzero_si128();
#pragma GCC unroll 8
  for (int g = 0; g < kGroups; ++g) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 8 * g));
    const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(weights + 8 * g));
    sum = _mm_add_epi32(sum, _mm_madd_epi16(x, w));
  }
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  return _mm_cvtsi128_si32(sum);
}

std::int32_t sat(std::int32_t value) { return std::clamp(value, -32768, 32767); }

// x weighted by (32768 - alpha), kept within 32 bits where alpha is -32768.
std::int32_t iirHistory(std::int32_t alpha, std::int32_t x) {
  if (alpha == -32768) return x == -32768 ? 0 : -x * 65536;
  return x * (32768 - alpha);
}

// Lanes of position plus distance (each below the end of sound RAM) as
// addresses: past the end they restart at the work area, and may wrap once
// more.
__m128i wrapAddresses(__m128i sums, __m128i workArea) {
  const __m128i last = _mm_set1_epi32(static_cast<std::int32_t>(kSpuRamMask));
  const __m128i past = _mm_cmpgt_epi32(sums, last);
  return _mm_and_si128(_mm_add_epi32(sums, _mm_and_si128(past, workArea)), last);
}

std::uint32_t tapDistance(std::uint16_t offset, std::int32_t extra) {
  return (static_cast<std::uint32_t>(offset) * 4 + extra) & kSpuRamMask;
}

std::int32_t negated(std::int32_t v) { return v == -32768 ? 32767 : -v; }

// The histories hold each value twice, so a window never wraps; the
// padding reads one (or four) values past it, still inside the history.
std::int32_t downsample(const std::int16_t* history, std::uint32_t p) {
  const std::int16_t* window = history + ((p - 38) & 63);
  return sat(dotProduct<5>(window, kHalfBand) >> 15);
}

std::int32_t upsample(const std::int16_t* history, std::uint32_t q) {
  return sat(dotProduct<3>(history + q, kHalfBandOuter) >> 14);
}

// Each side's taps in the order a half-rate step reaches them.
enum Tap : int {
  kSame,          // dSAME
  kDiff,          // the other side's dDIFF
  kSameHistory,   // mSAME less a halfword
  kDiffHistory,   // mDIFF less a halfword
  kSameOut,       // mSAME
  kDiffOut,       // mDIFF
  kAllPass1In,    // mAPF1 less dAPF1
  kAllPass2In,    // mAPF2 less dAPF2
  kComb3,
  kComb4,
  kComb1,
  kComb2,
  kAllPass1Out,   // mAPF1
  kAllPass2Out,   // mAPF2
};

// Every tap's address at the position, both sides.
void tapAddresses(const SPU_ReverbSetup& r, std::uint32_t position, std::uint32_t workArea,
                  std::uint32_t (&out)[2][kSpuReverbTaps]) {
  const __m128i base = _mm_set1_epi32(static_cast<std::int32_t>(position));
  const __m128i area = _mm_set1_epi32(static_cast<std::int32_t>(workArea));
  for (unsigned side = 0; side < 2; ++side) {
    for (int lane = 0; lane < kSpuReverbTaps; lane += 4) {
      const __m128i taps = _mm_load_si128(reinterpret_cast<const __m128i*>(&r.taps[side][lane]));
      _mm_store_si128(reinterpret_cast<__m128i*>(&out[side][lane]), wrapAddresses(_mm_add_epi32(base, taps), area));
    }
  }
}

// One half-rate step of one side's network at the tap addresses; answers its
// output. With kWatch every access is tested against the interrupt address.
template <bool kWatch>
std::int32_t reverbSide(SPU_State& s, const SPU_ReverbSetup& r, const std::uint32_t* address, unsigned side,
                        std::int32_t in) {
  const auto read = [&](Tap tap) -> std::int32_t {
    if constexpr (kWatch) SPU_IrqTest(s, address[tap]);
    return static_cast<std::int16_t>(s.SPURAM[address[tap]]);
  };
  const auto write = [&](Tap tap, std::int32_t value) {
    if (!r.writes) return;
    if constexpr (kWatch) SPU_IrqTest(s, address[tap]);
    s.SPURAM[address[tap]] = static_cast<std::uint16_t>(value);
  };
  const std::int32_t input = (in * r.vIN[side]) >> 14;
  const std::int32_t iA = sat((((read(kSame) * r.vWALL) >> 14) + input) >> 1);
  const std::int32_t iB = sat((((read(kDiff) * r.vWALL) >> 14) + input) >> 1);
  const std::int32_t sameHistory = iirHistory(r.vIIR, read(kSameHistory)) >> 14;
  const std::int32_t diffHistory = iirHistory(r.vIIR, read(kDiffHistory)) >> 14;
  const std::int32_t a = sat((((iA * r.vIIR) >> 14) + sameHistory) >> 1);
  const std::int32_t b = sat((((iB * r.vIIR) >> 14) + diffHistory) >> 1);
  write(kSameOut, a);
  write(kDiffOut, b);

  const std::int32_t fa = read(kAllPass1In);
  const std::int32_t fb = read(kAllPass2In);
  const std::int32_t comb3 = (read(kComb3) * r.vCOMB[2]) >> 14;
  const std::int32_t comb4 = (read(kComb4) * r.vCOMB[3]) >> 14;
  const std::int32_t comb1 = (read(kComb1) * r.vCOMB[0]) >> 14;
  const std::int32_t comb2 = (read(kComb2) * r.vCOMB[1]) >> 14;
  const std::int32_t acc = sat((comb3 + comb4 + comb1 + comb2 + ((fa * r.negatedAPF1) >> 14)) >> 1);
  write(kAllPass1Out, acc);
  const std::int32_t ap = sat(fa + ((((r.vAPF1 * acc) >> 14) + ((fb * r.negatedAPF2) >> 14)) >> 1));
  write(kAllPass2Out, ap);
  return sat(fb + ((r.vAPF2 * ap) >> 15));
}

// One half-rate step of both sides: the left side's writes land before the
// right side reads.
template <bool kWatch>
void reverbStep(SPU_State& s, const SPU_ReverbSetup& r, std::uint32_t p) {
  alignas(16) std::uint32_t address[2][kSpuReverbTaps];
  tapAddresses(r, s.ReverbCur, s.ReverbWA, address);
  const std::uint32_t half = p >> 1;
  for (unsigned side = 0; side < 2; ++side) {
    const std::int32_t out = reverbSide<kWatch>(s, r, address[side], side, downsample(s.RDSB[side], p));
    s.RUSB[side][half] = s.RUSB[side][half + 32] = static_cast<std::int16_t>(out);
  }
}

}  // namespace

std::uint32_t SPU_ReverbAddress(const SPU_State& s, std::uint16_t offset, std::int32_t extra) {
  const __m128i sum = _mm_set1_epi32(static_cast<std::int32_t>(s.ReverbCur + tapDistance(offset, extra)));
  return static_cast<std::uint32_t>(
      _mm_cvtsi128_si32(wrapAddresses(sum, _mm_set1_epi32(static_cast<std::int32_t>(s.ReverbWA)))));
}

namespace {

void widen(SPU_RamRange& range, std::uint32_t first, std::uint32_t last) {
  range.first = std::min(range.first, first);
  range.last = std::max(range.last, last);
}

// The halfwords one tap reaches while the position goes from `from` to `to`
// (no wrap between them), each a piece of the address rule.
void tapFootprint(std::uint32_t from, std::uint32_t to, std::uint32_t workArea, std::uint16_t offset,
                  std::int32_t extra, SPU_RamRange& range) {
  const std::uint32_t o = tapDistance(offset, extra);
  // Positions whose address stays below the end of sound RAM.
  if (from + o < kSpuRamHalfwords) widen(range, from + o, std::min(to + o, kSpuRamMask));
  if (to + o < kSpuRamHalfwords) return;
  // The rest restart at the work area, and may wrap once more.
  const std::uint32_t first = std::max(from + o, kSpuRamHalfwords) - kSpuRamHalfwords + workArea;
  const std::uint32_t last = to + o - kSpuRamHalfwords + workArea;
  if (last < kSpuRamHalfwords) {
    widen(range, first, last);
  } else if (first >= kSpuRamHalfwords) {
    widen(range, first - kSpuRamHalfwords, last - kSpuRamHalfwords);
  } else {
    widen(range, first, kSpuRamMask);
    widen(range, 0, last - kSpuRamHalfwords);
  }
}

}  // namespace

bool SPU_ReverbFootprint(const SPU_State& s, int count, SPU_RamRange& touched, SPU_RamRange& written) {
  touched = written = SPU_RamRange{};
  // Half-rate steps in the run: one at every odd resampling position. The
  // position runs to the end of sound RAM, then from the work area again.
  const std::uint32_t steps = static_cast<std::uint32_t>(s.RvbResPos & 1 ? count + 1 : count) / 2;
  if (steps == 0) return true;
  struct Positions {
    std::uint32_t from, to;
  };
  Positions positions[2];
  int pieces = 1;
  const std::uint32_t beforeEnd = kSpuRamHalfwords - s.ReverbCur;
  if (steps <= beforeEnd) {
    positions[0] = {s.ReverbCur, s.ReverbCur + steps - 1};
  } else {
    const std::uint32_t rest = steps - beforeEnd;
    if (s.ReverbWA + rest > kSpuRamHalfwords) return false;
    positions[0] = {s.ReverbCur, kSpuRamMask};
    positions[1] = {s.ReverbWA, s.ReverbWA + rest - 1};
    pieces = 2;
  }
  const bool writes = (s.SPUControl & kSpuControlReverb) != 0;
  const ReverbRegisters r = reverbRegisters(s);
  const auto tap = [&](std::uint16_t offset, std::int32_t extra, bool written_) {
    for (int p = 0; p < pieces; ++p) {
      tapFootprint(positions[p].from, positions[p].to, s.ReverbWA, offset, extra, touched);
      if (written_ && writes) tapFootprint(positions[p].from, positions[p].to, s.ReverbWA, offset, extra, written);
    }
  };
  for (unsigned side = 0; side < 2; ++side) {
    tap(r.dSAME[side], 0, false);
    tap(r.dDIFF[side], 0, false);
    tap(r.mSAME[side], -1, false);
    tap(r.mDIFF[side], -1, false);
    tap(r.mSAME[side], 0, true);
    tap(r.mDIFF[side], 0, true);
    tap(static_cast<std::uint16_t>(r.mAPF1[side] - r.dAPF1), 0, false);
    tap(static_cast<std::uint16_t>(r.mAPF2[side] - r.dAPF2), 0, false);
    tap(r.mCOMB1[side], 0, false);
    tap(r.mCOMB2[side], 0, false);
    tap(r.mCOMB3[side], 0, false);
    tap(r.mCOMB4[side], 0, false);
    tap(r.mAPF1[side], 0, true);
    tap(r.mAPF2[side], 0, true);
  }
  return true;
}

SPU_ReverbSetup SPU_PrepareReverb(const SPU_State& s) {
  const ReverbRegisters r = reverbRegisters(s);
  SPU_ReverbSetup setup{};
  for (unsigned side = 0; side < 2; ++side) {
    std::uint32_t* taps = setup.taps[side];
    taps[kSame] = tapDistance(r.dSAME[side], 0);
    taps[kDiff] = tapDistance(r.dDIFF[side ^ 1], 0);
    taps[kSameHistory] = tapDistance(r.mSAME[side], -1);
    taps[kDiffHistory] = tapDistance(r.mDIFF[side], -1);
    taps[kSameOut] = tapDistance(r.mSAME[side], 0);
    taps[kDiffOut] = tapDistance(r.mDIFF[side], 0);
    taps[kAllPass1In] = tapDistance(static_cast<std::uint16_t>(r.mAPF1[side] - r.dAPF1), 0);
    taps[kAllPass2In] = tapDistance(static_cast<std::uint16_t>(r.mAPF2[side] - r.dAPF2), 0);
    taps[kComb1] = tapDistance(r.mCOMB1[side], 0);
    taps[kComb2] = tapDistance(r.mCOMB2[side], 0);
    taps[kComb3] = tapDistance(r.mCOMB3[side], 0);
    taps[kComb4] = tapDistance(r.mCOMB4[side], 0);
    taps[kAllPass1Out] = tapDistance(r.mAPF1[side], 0);
    taps[kAllPass2Out] = tapDistance(r.mAPF2[side], 0);
    setup.vIN[side] = r.vIN[side];
  }
  setup.vIIR = r.vIIR;
  setup.vWALL = r.vWALL;
  setup.vAPF1 = r.vAPF1;
  setup.vAPF2 = r.vAPF2;
  setup.vCOMB[0] = r.vCOMB1;
  setup.vCOMB[1] = r.vCOMB2;
  setup.vCOMB[2] = r.vCOMB3;
  setup.vCOMB[3] = r.vCOMB4;
  setup.negatedAPF1 = negated(r.vAPF1);
  setup.negatedAPF2 = negated(r.vAPF2);
  setup.writes = (s.SPUControl & kSpuControlReverb) != 0;
  setup.watch = (s.SPUControl & kSpuControlIrqEnable) != 0;
  return setup;
}

namespace {

template <bool kWatch>
[[gnu::always_inline]] inline void reverbSample(SPU_State& s, const SPU_ReverbSetup& setup,
                                                const std::int32_t input[2], std::int32_t wet[2]) {
  const std::uint32_t p = s.RvbResPos & 63;
  for (unsigned side = 0; side < 2; ++side) {
    s.RDSB[side][p] = s.RDSB[side][p + 64] = static_cast<std::int16_t>(sat(input[side]));
  }
  const std::uint32_t half = p >> 1;
  if (p & 1) {
    reverbStep<kWatch>(s, setup, p);
    s.ReverbCur = (s.ReverbCur + 1) & kSpuRamMask;
    if (s.ReverbCur == 0) s.ReverbCur = s.ReverbWA;
  }
  const std::uint32_t q = (half - 19) & 31;
  for (unsigned side = 0; side < 2; ++side) {
    wet[side] = (p & 1) ? upsample(s.RUSB[side], q) : s.RUSB[side][q + 9];
  }
  s.RvbResPos = (p + 1) & 63;
}

template <bool kWatch>
int reverbRun(SPU_State& s, const SPU_ReverbSetup& setup, int count, const SPU_Mix* mix, std::int32_t (*wet)[2]) {
  int firstIrq = count;
  for (int i = 0; i < count; ++i) {
    reverbSample<kWatch>(s, setup, mix[i].reverb, wet[i]);
    if (kWatch && s.IRQAsserted) {
      firstIrq = std::min(firstIrq, i);
      s.IRQAsserted = false;
    }
  }
  return firstIrq;
}

}  // namespace

void SPU_RunReverb(SPU_State& s, const SPU_ReverbSetup& setup, const std::int32_t input[2], std::int32_t wet[2]) {
  if (setup.watch) {
    reverbSample<true>(s, setup, input, wet);
  } else {
    reverbSample<false>(s, setup, input, wet);
  }
}

int SPU_RunReverbAhead(SPU_State& s, const SPU_ReverbSetup& setup, int count, const SPU_Mix* mix,
                       std::int32_t (*wet)[2]) {
  return setup.watch ? reverbRun<true>(s, setup, count, mix, wet) : reverbRun<false>(s, setup, count, mix, wet);
}
