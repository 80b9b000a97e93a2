#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "devices/mdec/mdec.h"
#include "devices/mdec/mdec_engine.h"

namespace {

// The zig-zag index of each raster position.
alignas(16) constexpr std::array<std::int16_t, 64> kZigZagIndex = [] {
  std::array<std::int16_t, 64> index{};
  for (std::int16_t i = 0; i < 64; ++i) index[kMdecZigZag[i]] = i;
  return index;
}();

// Zeroes the coefficients from zig-zag index `first` on, a row of eight at a
// time: each keeps its value only where its zig-zag index is below `first`.
void zeroFrom(MDEC_State& s, std::uint32_t first) {
  const __m128i limit = _mm_set1_epi16(static_cast<std::int16_t>(first));
  for (int row = 0; row < 8; ++row) {
    auto* coeff = reinterpret_cast<__m128i*>(s.Coeff + 8 * row);
    const __m128i index = _mm_load_si128(reinterpret_cast<const __m128i*>(kZigZagIndex.data() + 8 * row));
    _mm_storeu_si128(coeff, _mm_and_si128(_mm_loadu_si128(coeff), _mm_cmplt_epi16(index, limit)));
  }
}

// The code that pads before a block and ends one after its DC.
constexpr std::uint16_t kEndOfBlock = 0xFE00;

[[gnu::always_inline]] inline std::int16_t clampCoeff(std::int32_t value) {
  return static_cast<std::int16_t>(std::clamp(value, -16384, 16383));
}

// A coefficient from its 10-bit level, its quantiser step and their scaled
// product; the rounding term pulls a non-zero level half a step towards
// zero. A step of 0 passes the level through.
[[gnu::always_inline]] inline std::int16_t dequantise(std::int32_t level, std::int32_t step, std::int32_t product) {
  if (step == 0) return clampCoeff(level * 32);
  const std::int32_t rounding = level == 0 ? 0 : (level < 0 ? 8 : -8);
  return clampCoeff(product * 16 + rounding);
}

// Out of line, so that a code which does not finish a block stays a light
// call.
[[gnu::noinline]] std::int32_t finishBlock(MDEC_State& s) {
  s.CoeffIndex = 0;
  const std::uint32_t block = s.DecodeWB;
  MDEC_Idct(s.IDCTMatrix, s.Coeff, block == 0 ? s.block_cr : (block == 1 ? s.block_cb : s.block_y));
  if (block >= 2) s.PixelBufferCount32 = MDEC_EncodePixels(s, block - 2);
  // Colour output cycles through all six blocks, monochrome stays on the
  // first luminance block.
  const bool colour = MDEC_Depth(s.Command) >= 2;
  s.DecodeWB = colour ? (block + 1) % 6 : (block + 1 >= 3 ? 2 : block + 1);
  return kMdecBlockClocks;
}

// The matrix as the multiply-add pairs of the row pass: lo[p] holds, for
// outputs 0 to 3, the two matrix values that meet inputs 2p and 2p + 1; hi[p]
// the same for outputs 4 to 7. Rows of the transposed matrix are outputs, so
// each pair is one 32-bit element of a row: a 4x4 transpose of those.
struct RowPassMatrix {
  __m128i lo[4];
  __m128i hi[4];
};

void transposeDwords(const __m128i rows[4], __m128i out[4]) {
  const __m128i t0 = _mm_unpacklo_epi32(rows[0], rows[1]);
  const __m128i t1 = _mm_unpacklo_epi32(rows[2], rows[3]);
  const __m128i t2 = _mm_unpackhi_epi32(rows[0], rows[1]);
  const __m128i t3 = _mm_unpackhi_epi32(rows[2], rows[3]);
  out[0] = _mm_unpacklo_epi64(t0, t1);
  out[1] = _mm_unpackhi_epi64(t0, t1);
  out[2] = _mm_unpacklo_epi64(t2, t3);
  out[3] = _mm_unpackhi_epi64(t2, t3);
}

RowPassMatrix rowPassMatrix(const std::int16_t matrix[64]) {
  __m128i rows[8];
  for (int k = 0; k < 8; ++k) rows[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(matrix + 8 * k));
  RowPassMatrix m;
  transposeDwords(rows, m.lo);
  transposeDwords(rows + 4, m.hi);
  return m;
}

// One row's eight sums, plus 0x4000 and shifted right by 15: outputs 0 to 3
// in `low`, 4 to 7 in `high`.
[[gnu::always_inline]] inline void rowPass(__m128i row, const RowPassMatrix& m, __m128i& low, __m128i& high) {
  const __m128i pair0 = _mm_shuffle_epi32(row, 0x00);
  const __m128i pair1 = _mm_shuffle_epi32(row, 0x55);
  const __m128i pair2 = _mm_shuffle_epi32(row, 0xAA);
  const __m128i pair3 = _mm_shuffle_epi32(row, 0xFF);
  const __m128i round = _mm_set1_epi32(0x4000);
  low = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(pair0, m.lo[0]), _mm_madd_epi16(pair1, m.lo[1])),
                      _mm_add_epi32(_mm_madd_epi16(pair2, m.lo[2]), _mm_madd_epi16(pair3, m.lo[3])));
  high = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(pair0, m.hi[0]), _mm_madd_epi16(pair1, m.hi[1])),
                       _mm_add_epi32(_mm_madd_epi16(pair2, m.hi[2]), _mm_madd_epi16(pair3, m.hi[3])));
  low = _mm_srai_epi32(_mm_add_epi32(low, round), 15);
  high = _mm_srai_epi32(_mm_add_epi32(high, round), 15);
}

// Keeps the low `bits` of each 32-bit lane as a signed number.
template <int kBits>
__m128i signedLowBits(__m128i value) {
  return _mm_srai_epi32(_mm_slli_epi32(value, 32 - kBits), 32 - kBits);
}

void transposeWords(__m128i r[8]) {
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]);
  const __m128i a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]);
  const __m128i a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]);
  const __m128i a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]);
  const __m128i a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2);
  const __m128i b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3);
  const __m128i b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6);
  const __m128i b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7);
  const __m128i b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

// Four signed bytes of a chrominance row in the low 16-bit lanes.
__m128i chromaRow(const std::int8_t* samples) {
  std::int32_t four;
  std::memcpy(&four, samples, sizeof four);
  const __m128i bytes = _mm_cvtsi32_si128(four);
  return _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8);
}

// (a x first + b x second + rounding) >> 8 in 32 bits for each of four
// lanes, each result doubled across two lanes for the two pixels it covers.
__m128i chromaTerm(__m128i a, std::int16_t first, __m128i b, std::int16_t second, __m128i rounding) {
  const __m128i factors = _mm_set1_epi32(static_cast<std::int32_t>(static_cast<std::uint32_t>(second) << 16 |
                                                                   static_cast<std::uint16_t>(first)));
  const __m128i sums = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), factors), rounding);
  const __m128i terms = _mm_packs_epi32(_mm_srai_epi32(sums, 8), _mm_setzero_si128());
  return _mm_unpacklo_epi16(terms, terms);
}

// One row of eight pixels as signed components in 16-bit lanes, each
// already reduced to 9 bits and clamped to a signed byte.
struct RowColour {
  __m128i r, g, b;
};

[[gnu::always_inline]] inline __m128i component(__m128i luma, __m128i term) {
  const __m128i low9 = _mm_srai_epi16(_mm_slli_epi16(_mm_add_epi16(luma, term), 7), 7);
  return _mm_max_epi16(_mm_min_epi16(low9, _mm_set1_epi16(127)), _mm_set1_epi16(-128));
}

// How the chrominance terms reach whole units before luminance is added.
// 24-bit output rounds them to the nearest. 15-bit output rounds only once,
// to 5 bits, from the sum with the fraction still in it: the whole units of
// that sum are the terms taken down, so a term that would round up does
// not carry into the next 5-bit step.
enum class ChromaUnits : std::int32_t { kRounded = 0x80, kTakenDown = 0 };

// The colour of each row of luminance block `block`: a chrominance sample
// covers two pixels across and two rows down, from the block's quarter of
// the chrominance blocks.
void colourRows(const MDEC_State& s, unsigned block, ChromaUnits units, RowColour rows[8]) {
  const unsigned row0 = 4 * ((block >> 1) & 1);
  const unsigned column0 = 4 * (block & 1);
  const __m128i zero = _mm_setzero_si128();
  const __m128i rounding = _mm_set1_epi32(static_cast<std::int32_t>(units));
  for (unsigned cy = 0; cy < 4; ++cy) {
    const __m128i cb = chromaRow(&s.block_cb[row0 + cy][column0]);
    const __m128i cr = chromaRow(&s.block_cr[row0 + cy][column0]);
    // Each product of the green term fits 16 bits; their sum does not.
    const __m128i greenCb = _mm_and_si128(_mm_mullo_epi16(cb, _mm_set1_epi16(-88)), _mm_set1_epi16(~0x1F));
    const __m128i greenCr = _mm_and_si128(_mm_mullo_epi16(cr, _mm_set1_epi16(-183)), _mm_set1_epi16(~0x07));
    const __m128i termR = chromaTerm(cr, 359, zero, 0, rounding);
    const __m128i termG = chromaTerm(greenCb, 1, greenCr, 1, rounding);
    const __m128i termB = chromaTerm(cb, 454, zero, 0, rounding);
    for (unsigned y = 2 * cy; y < 2 * cy + 2; ++y) {
      const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s.block_y[y]));
      const __m128i luma = _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8);
      rows[y] = {component(luma, termR), component(luma, termG), component(luma, termB)};
    }
  }
}

// Eight pixels of four bytes (R, G, B, 0) in two vectors as 24 bytes: each
// 64-bit half holds two pixels, which become six bytes. Writes 2 bytes past
// the 24.
void storeRgb24(std::uint8_t* out, __m128i low, __m128i high) {
  const __m128i firstPixel = _mm_set1_epi64x(0xFFFFFF);
  const auto sixBytes = [&](__m128i pairs) {
    // The second pixel's zero byte shifts out at the top.
    return _mm_or_si128(_mm_and_si128(pairs, firstPixel), _mm_andnot_si128(firstPixel, _mm_srli_epi64(pairs, 8)));
  };
  const __m128i packedLow = sixBytes(low);
  const __m128i packedHigh = sixBytes(high);
  // In order: each store's two spare bytes are overwritten by the next.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packedLow);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 6), _mm_unpackhi_epi64(packedLow, packedLow));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12), packedHigh);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 18), _mm_unpackhi_epi64(packedHigh, packedHigh));
}

template <std::size_t kBytes>
std::uint32_t store(MDEC_State& s, const std::uint8_t (&bytes)[kBytes]) {
  static_assert(kBytes <= sizeof s.PixelBuffer.pix32);
  std::memcpy(s.PixelBuffer.pix32, bytes, kBytes);
  return kBytes / 4;
}

}  // namespace

std::int32_t MDEC_DecodeHalfword(MDEC_State& s, std::uint16_t code) {
  const std::uint8_t* table = s.DecodeWB >= 2 ? s.QMatrix[0] : s.QMatrix[1];
  const std::int32_t level = ((code & 0x3FF) ^ 0x200) - 0x200;
  std::uint32_t index = s.CoeffIndex;
  if (index == 0) {
    if (code == kEndOfBlock) return 0;
    s.QScale = static_cast<std::uint8_t>(code >> 10);
    s.Coeff[0] = dequantise(level, table[0], level * table[0]);
    s.CoeffIndex = 1;
    return 0;
  }
  if (code == kEndOfBlock) {
    zeroFrom(s, index);
    index = 64;
  } else {
    for (const std::uint32_t stop = std::min<std::uint32_t>(index + (code >> 10), 64); index < stop; ++index) {
      s.Coeff[kMdecZigZag[index]] = 0;
    }
    if (index < 64) {
      const std::int32_t step = s.QScale * table[index];
      s.Coeff[kMdecZigZag[index]] = dequantise(level, step, (level * step) >> 3);
      ++index;
    }
  }
  s.CoeffIndex = index;
  return index < 64 ? 0 : finishBlock(s);
}

void MDEC_Idct(const std::int16_t matrix[64], const std::int16_t coeff[64], std::int8_t out[8][8]) {
  const RowPassMatrix m = rowPassMatrix(matrix);
  // First pass: each coefficient row's sums, kept as 16 bits; the second
  // pass reads them transposed.
  // A row of zero coefficients sums to 0 (0x4000 >> 15): movie blocks hold
  // few coefficients, so most rows are skipped.
  __m128i middle[8];
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeff + 8 * r));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(row, zero)) == 0xFFFF) {
      middle[r] = zero;
      continue;
    }
    __m128i low, high;
    rowPass(row, m, low, high);
    middle[r] = _mm_packs_epi32(signedLowBits<16>(low), signedLowBits<16>(high));
  }
  transposeWords(middle);
  // Second pass: 9 bits kept, then saturated to a signed byte.
  for (int r = 0; r < 8; r += 2) {
    __m128i words[2];
    for (int half = 0; half < 2; ++half) {
      __m128i low, high;
      rowPass(middle[r + half], m, low, high);
      words[half] = _mm_packs_epi32(signedLowBits<9>(low), signedLowBits<9>(high));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out[r]), _mm_packs_epi16(words[0], words[1]));
  }
}

std::uint32_t MDEC_EncodePixels(MDEC_State& s, unsigned block) {
  const bool unsignedOutput = !MDEC_SignedOutput(s.Command);
  switch (MDEC_Depth(s.Command)) {
    case 0: {
      std::uint8_t bytes[32];
      const auto nibble = [](std::int8_t y) { return ((std::min<std::int32_t>(y, 119) + 8) >> 4) & 0xF; };
      for (unsigned at = 0; at < 32; ++at) {
        const std::int8_t* pair = &s.block_y[at >> 2][2 * (at & 3)];
        bytes[at] = static_cast<std::uint8_t>((nibble(pair[0]) | nibble(pair[1]) << 4) ^ (unsignedOutput ? 0x88 : 0));
      }
      return store(s, bytes);
    }
    case 1: {
      std::uint8_t bytes[64];
      std::memcpy(bytes, s.block_y, sizeof bytes);
      if (unsignedOutput) {
        for (std::uint8_t& byte : bytes) byte ^= 0x80;
      }
      return store(s, bytes);
    }
    case 2: {
      RowColour rows[8];
      colourRows(s, block, ChromaUnits::kRounded, rows);
      const __m128i flip = _mm_set1_epi8(unsignedOutput ? static_cast<char>(0x80) : 0);
      const __m128i zero = _mm_setzero_si128();
      // Two bytes of room for the last row's wide stores.
      std::uint8_t bytes[192 + 2];
      for (int y = 0; y < 8; ++y) {
        const __m128i r = _mm_xor_si128(_mm_packs_epi16(rows[y].r, rows[y].r), flip);
        const __m128i g = _mm_xor_si128(_mm_packs_epi16(rows[y].g, rows[y].g), flip);
        const __m128i b = _mm_xor_si128(_mm_packs_epi16(rows[y].b, rows[y].b), flip);
        const __m128i rg = _mm_unpacklo_epi8(r, g);
        const __m128i b0 = _mm_unpacklo_epi8(b, zero);
        storeRgb24(bytes + 24 * y, _mm_unpacklo_epi16(rg, b0), _mm_unpackhi_epi16(rg, b0));
      }
      std::memcpy(s.PixelBuffer.pix32, bytes, 192);
      return 48;
    }
    default: {
      RowColour rows[8];
      colourRows(s, block, ChromaUnits::kTakenDown, rows);
      // Bit 15 is the command's to set; signed output flips each field's
      // top bit, as the byte depths flip theirs.
      const auto flip = static_cast<short>((MDEC_SetsBit15(s.Command) ? 0x8000 : 0) ^ (unsignedOutput ? 0 : 0x4210));
      const __m128i bias = _mm_set1_epi16(128 + 4);
      const __m128i most = _mm_set1_epi16(31);
      const auto fiveBits = [&](__m128i value) { return _mm_min_epi16(_mm_srai_epi16(_mm_add_epi16(value, bias), 3), most); };
      for (int y = 0; y < 8; ++y) {
        const __m128i pixels = _mm_or_si128(_mm_or_si128(fiveBits(rows[y].r), _mm_slli_epi16(fiveBits(rows[y].g), 5)),
                                            _mm_slli_epi16(fiveBits(rows[y].b), 10));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s.PixelBuffer.pix32 + 4 * y),
                         _mm_xor_si128(pixels, _mm_set1_epi16(flip)));
      }
      return 32;
    }
  }
}
