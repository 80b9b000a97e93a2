/*
 * Runs a fixed set of computations, each of a different kind, and writes one 32-bit result per
 * kind at a fixed index of out. It takes no input, so a host build and a guest build can be
 * compared word for word. The helpers share the file-scope arrays bytes, halves, packets and
 * table. corpus fills bytes and halves before signedBytes, signedHalves and search read them.
 * out[12] is built from out[0] and out[1], and out[13] onward from earlier entries, so out must
 * hold CORPUS_RESULT_COUNT words.
 */
#include "corpus.h"

/* Packing removes all padding: x sits at offset 1, length at 5, y at 7 and crc at 9, in a 13-byte
   struct, so every field but kind is reached unaligned. */
struct __attribute__((packed)) Packet {
  uint8_t kind;
  int32_t x;
  uint16_t length;
  int16_t y;
  uint32_t crc;
};

/* The widths add up to 32 bits; unsigned fields keep their value modulo 2 to the width, so low
   wraps at 8 and mid at 512. */
struct Flags {
  unsigned low : 3;
  unsigned mid : 9;
  signed high : 12;
  unsigned top : 8;
};

static uint8_t bytes[96];
static int16_t halves[24];
static struct Packet packets[5];
/* Read only by pick's default case, at indices 10 to 15. */
static uint32_t table[16] = {0x11, 0x2222, 0x333333, 0x44444444, 5, 66, 777, 8888,
                             0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 1, 2, 3, 0xDEADBEEF, 0};

/* Keeps the low byte as a signed value: 0x80 gives 0xFFFFFF80. */
static int32_t extendByte(uint32_t v) { return (int32_t)(int8_t)v; }
static int32_t extendHalf(uint32_t v) { return (int32_t)(int16_t)v; }

static uint32_t signedBytes(const uint8_t* data, int count) {
  uint32_t sum = 0;
  /* The sum is multiplied by 3 before each sign-extended byte is added; the first byte, 5, leaves
     sum at 5. */
  for (int i = 0; i < count; ++i) sum = sum * 3u + (uint32_t)extendByte(data[i]);
  return sum;
}

static uint32_t signedHalves(const uint16_t* data, int count) {
  uint32_t sum = 0;
  /* The index is added before the XOR, so each half's position changes the result. */
  for (int i = 0; i < count; ++i) sum ^= (uint32_t)extendHalf(data[i]) + (uint32_t)i;
  return sum;
}

static uint32_t unalignedFields(void) {
  uint32_t mix = 0;
  for (int i = 0; i < 5; ++i) {
    packets[i].kind = (uint8_t)(i * 40);
    packets[i].x = -1000 * i + 7;
    packets[i].length = (uint16_t)(i * 999);
    packets[i].y = (int16_t)(i * -4321);
    packets[i].crc = 0x9E3779B9u * (uint32_t)(i + 1);
  }
  for (int i = 0; i < 5; ++i) {
    mix = mix * 33u + (uint32_t)packets[i].x;
    mix ^= packets[i].crc + packets[i].length;
    mix += (uint32_t)(int32_t)packets[i].y + packets[i].kind;
  }
  return mix;
}

static uint32_t divisions(void) {
  /* INT32_MIN is written as -2147483647 - 1 because 2147483648 does not fit an int literal. No
     denominator is 0, and INT32_MIN is divided by 3, not by -1. */
  static const int32_t numerators[] = {100, -100, 7, -2147483647 - 1, 65535, 12345678};
  static const int32_t denominators[] = {7, 7, -2, 3, 16, -1000};
  uint32_t mix = 0;
  for (int i = 0; i < 6; ++i) {
    const int32_t n = numerators[i], d = denominators[i];
    mix = mix * 7u + (uint32_t)(n / d) + (uint32_t)(n % d) * 3u;
    /* d | 1 makes the unsigned divisor odd and so never 0: 16 becomes 17, and -2 becomes
       0xFFFFFFFF. */
    mix ^= (uint32_t)n / (uint32_t)(d | 1) + (uint32_t)n % 10u;
    /* Signed division truncates toward zero: for -100, n / 8 is -12 and n % 32 is -4. */
    mix += (uint32_t)(n / 8) + (uint32_t)(n % 32);
  }
  return mix;
}

static uint32_t pick(uint32_t v) {
  /* Cases 0 to 9 compute in line; 10 to 15 fall to the default case and read table. */
  switch (v & 15) {
    case 0: return v + 1;
    case 1: return v * 5;
    case 2: return v ^ 0xFF00FF00u;
    case 3: return v >> 7;
    case 4: return (uint32_t)((int32_t)v >> 3);
    case 5: return v << 11;
    case 6: return ~v + 3;
    case 7: return v - 0x12345u;
    case 8: return v | 0x80u;
    case 9: return v & 0xFFF0u;
    default: return table[v & 15];
  }
}

typedef uint32_t (*Step)(uint32_t);
static uint32_t twice(uint32_t v) { return v * 2u + 1u; }
static uint32_t rotate(uint32_t v) { return (v << 9) | (v >> 23); }
static uint32_t halve(uint32_t v) { return v / 2u; }

static uint32_t callThrough(uint32_t seed) {
  /* The step is chosen by (v ^ i) & 3. For seed 0x12345678 at i = 0, 0x78 & 3 is 0, so twice runs
     first. */
  static const Step steps[] = {twice, rotate, halve, pick};
  uint32_t v = seed;
  for (int i = 0; i < 12; ++i) v = steps[(v ^ (uint32_t)i) & 3](v);
  return v;
}

static uint64_t wideMath(uint32_t a, uint32_t b) {
  uint64_t acc = 0;
  for (int i = 0; i < 6; ++i) {
    acc += (uint64_t)a * b;
    /* a - b is taken as signed and widened to 64 bits before the multiply, so a negative
       difference fills the high word. */
    acc ^= (uint64_t)(int64_t)(int32_t)(a - b) * 3;
    /* Rotates the 64-bit accumulator left by 5. */
    acc = (acc << 5) | (acc >> 59);
    a = a * 1103515245u + 12345u;
    b ^= a >> 3;
  }
  return acc;
}

static uint32_t bitFields(void) {
  /* Each start value fits its field: -1000 lies within the 12-bit signed range of -2048 to 2047. */
  struct Flags f = {5, 300, -1000, 200};
  uint32_t mix = 0;
  for (int i = 0; i < 8; ++i) {
    /* On the first turn, 5 + 3 = 8 is stored in 3 bits as 0. */
    f.low = (unsigned)(f.low + 3);
    f.mid = (unsigned)(f.mid * 7 + 1);
    f.high = (signed)(f.high - 321);
    f.top ^= (unsigned)(i * 37);
    mix = mix * 17u + f.low + (f.mid << 3) + (uint32_t)(int32_t)f.high + (f.top << 20);
  }
  return mix;
}

static uint32_t shiftsByVariables(uint32_t v) {
  uint32_t mix = 0;
  /* s runs 0, 3, …, 39, which is 14 turns. s & 31 keeps every shift count below 32: 33 shifts by
     1, 36 by 4 and 39 by 7. */
  for (uint32_t s = 0; s < 40; s += 3) {
    mix += v << (s & 31);
    mix ^= v >> (s & 31);
    mix += (uint32_t)((int32_t)v >> (s & 31));
    /* Adds 1 for a signed less-than and 2 for an unsigned one. */
    mix += (uint32_t)((int32_t)mix < (int32_t)v) + (mix < v ? 2u : 0u);
  }
  return mix;
}

static int32_t collatz(uint32_t n) {
  int32_t steps = 0;
  /* Capped at 500 steps. n = 1 gives 0; n = 3 gives 7 (10, 5, 16, 8, 4, 2, 1). */
  while (n != 1 && steps < 500) {
    n = (n & 1) ? n * 3u + 1u : n >> 1;
    ++steps;
  }
  return steps;
}

/* Halves the range lo..hi, assuming ascending order, and returns the index of a match or
   0xFFFFFFFF. */
static uint32_t search(const int16_t* sorted, int count, int16_t key) {
  int lo = 0, hi = count - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    if (sorted[mid] == key) return (uint32_t)mid;
    if (sorted[mid] < key) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return 0xFFFFFFFFu;
}

void corpus(volatile uint32_t* out) {
  for (int i = 0; i < 96; ++i) bytes[i] = (uint8_t)(i * 73 + 5);
  for (int i = 0; i < 24; ++i) halves[i] = (int16_t)(i * 2731 - 30000);
  out[0] = signedBytes(bytes, 96);
  /* halves is read as unsigned; extendHalf restores each value's sign. */
  out[1] = signedHalves((const uint16_t*)halves, 24);
  out[2] = unalignedFields();
  out[3] = divisions();
  uint32_t picked = 0;
  /* The multiplier spreads v over all 16 cases; for v = 1, 0x01000193 & 15 is 3. */
  for (uint32_t v = 0; v < 48; ++v) picked = picked * 31u + pick(v * 0x01000193u);
  out[4] = picked;
  out[5] = callThrough(0x12345678u);
  const uint64_t wide = wideMath(0xCAFEBABEu, 0x0BADF00Du);
  out[6] = (uint32_t)wide;
  out[7] = (uint32_t)(wide >> 32);
  out[8] = bitFields();
  out[9] = shiftsByVariables(0x80F00F01u);
  uint32_t steps = 0;
  for (uint32_t n = 1; n < 40; ++n) steps += (uint32_t)collatz(n);
  out[10] = steps;
  /* For halves[17], the search probes index 11 (value 41), then 17, and returns 17. A miss for the
     second key adds 0xFFFFFFFF << 8, which is 0xFFFFFF00. */
  out[11] = search(halves, 24, halves[17]) + (search(halves, 24, 12345) << 8);
  out[12] = (uint32_t)extendByte(out[0]) + (uint32_t)extendHalf(out[1]);
  /* Each later result is derived from the one 13 places before it: out[13] = out[0] * 0x9E3779B1 +
     13. */
  for (int i = 13; i < CORPUS_RESULT_COUNT; ++i) out[i] = out[i - 13] * 0x9E3779B1u + (uint32_t)i;
}
