/*
 * Computes a fixed set of results into out: recursion, sorting, hashing, a switch, signed and
 * unsigned division, 64-bit products, byte and halfword sign extension, packed fields and shifts.
 * Entries from 17 onward are derived from earlier ones, so out must hold WORKLOAD_RESULT_COUNT
 * words. values and records are static and are changed in place, so records give a different
 * out[13] on a second call in the same process.
 */
#include "workload.h"

/* Packed: value starts at offset 1 and delta at 5, both unaligned. */
struct __attribute__((packed)) Record {
  uint8_t tag;
  uint32_t value;
  int16_t delta;
};

/* Plain double recursion; fib(15) is 610. */
static int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

static uint32_t hashText(const char* text) {
  uint32_t h = 2166136261u;
  while (*text) h = (h ^ (uint8_t)*text++) * 16777619u;
  return h;
}

static uint32_t classify(uint32_t v) {
  switch (v % 7) {
    case 0: return v * 3;
    case 1: return v ^ 0x5A5A5A5Au;
    case 2: return v >> 3;
    case 3: return v + 0x1000u;
    case 4: return ~v;
    case 5: return v << 5;
    default: return v - 1;
  }
}

/* Insertion sort, ascending. Equal values such as the two 4s keep their order. */
static void sort(int32_t* values, int count) {
  for (int i = 1; i < count; ++i) {
    int32_t v = values[i];
    int j = i - 1;
    while (j >= 0 && values[j] > v) {
      values[j + 1] = values[j];
      --j;
    }
    values[j + 1] = v;
  }
}

void workload(volatile uint32_t* out) {
  static int32_t values[] = {9, -3, 27, 0, -100, 55, 4, 4, -1, 12};
  static uint8_t bytes[64];
  static int16_t halves[16];
  static struct Record records[3] = {{1, 0x11223344u, -5}, {2, 0xAABBCCDDu, 300}, {3, 7u, -32768}};
  int n = (int)(sizeof(values) / sizeof(values[0]));

  out[0] = (uint32_t)fib(15);
  sort(values, n);
  uint32_t mix = 0;
  for (int i = 0; i < n; ++i) mix = mix * 31u + (uint32_t)values[i];
  out[1] = mix;
  out[2] = hashText("the quick brown fox jumps over the lazy dog");
  uint32_t c = 0;
  /* v = 0, 3, …, 99: 34 calls. */
  for (uint32_t v = 0; v < 100; v += 3) c += classify(v * 2654435761u);
  out[3] = c;

  int32_t dividends[] = {1000, -1000, 7, -7, 2147483647, -2147483647 - 1};
  int32_t divisors[] = {3, -3, 2, 10, 65536, 7};
  int32_t q = 0, r = 0;
  uint32_t uq = 0, ur = 0;
  for (int i = 0; i < 6; ++i) {
    q += dividends[i] / divisors[i];
    r += dividends[i] % divisors[i];
    /* The unsigned pass reinterprets negative values: -1000 becomes 0xFFFFFC18, and dividing it by
       0xFFFFFFFD gives 0 with that whole value as the remainder. */
    uq += (uint32_t)dividends[i] / (uint32_t)divisors[i];
    ur += (uint32_t)dividends[i] % (uint32_t)divisors[i];
  }
  out[4] = (uint32_t)q;
  out[5] = (uint32_t)r;
  out[6] = uq;
  out[7] = ur;

  int64_t wide = (int64_t)(int32_t)0x89ABCDEF * (int64_t)(int32_t)0x7654321;
  uint64_t uwide = (uint64_t)0xFEDCBA98u * (uint64_t)0x12345678u;
  out[8] = (uint32_t)wide;
  out[9] = (uint32_t)(wide >> 32);
  out[10] = (uint32_t)uwide;
  out[11] = (uint32_t)(uwide >> 32);

  for (int i = 0; i < 64; ++i) bytes[i] = (uint8_t)(i * 37 + 11);
  for (int i = 0; i < 16; ++i) halves[i] = (int16_t)(i * -2500 + 7);
  uint32_t s = 0;
  for (int i = 0; i < 64; ++i) s += (int8_t)bytes[i];
  for (int i = 0; i < 16; ++i) s ^= (uint32_t)(int32_t)halves[i] << (i & 7);
  out[12] = s;

  uint32_t fields = 0;
  for (int i = 0; i < 3; ++i) {
    records[i].value = records[i].value * 5u + (uint32_t)records[i].delta;
    records[i].delta = (int16_t)(records[i].delta - 1);
    fields = fields * 17u + records[i].value + (uint32_t)(int32_t)records[i].delta + records[i].tag;
  }
  out[13] = fields;

  uint32_t shifted = 0x80000001u;
  int32_t arith = (int32_t)0x80000010;
  for (int i = 0; i < 5; ++i) {
    /* (i + 1) + (31 - i) is 32, so each turn rotates right by i + 1. */
    shifted = (shifted >> (i + 1)) | (shifted << (31 - i));
    /* The shifts add up to 0 + 1 + 2 + 3 + 4 = 10 bits of arithmetic shift. */
    arith >>= i;
  }
  out[14] = shifted;
  out[15] = (uint32_t)arith;
  /* After the sort, values[0] is -100 and values[9] is 55. The signed test adds 1; as unsigned,
     0xFFFFFF9C is not below 55, so 2 is not added. */
  out[16] = (uint32_t)(values[0] < values[n - 1]) + ((uint32_t)values[0] < (uint32_t)values[n - 1] ? 2u : 0u);
  /* out[17] is out[0] * 17 = 10370. */
  for (int i = 17; i < WORKLOAD_RESULT_COUNT; ++i) out[i] = out[i - 17] * (uint32_t)i;
}
