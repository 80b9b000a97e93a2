/* Ten kernels shaped as a game's code is, at -O2: a table-driven CRC-32
   over a kilobyte in calls of 64 bytes, an insertion sort of 64 words, an
   8 x 8 matrix product through a dot-product routine, a bytecode
   interpreter's switch, a recursive routine, a decoder of the console's
   4-bit ADPCM blocks, and four over words at any byte address (which the
   compiler reads and writes as LWL/LWR and SWL/SWR pairs): a copy, a fill,
   a packer of 7-byte records and a parser of a packed stream. Each turn is
   a call through a table, so every kernel runs calls and returns,
   multi-block loops and, in the interpreter, a jump table. The program
   runs the kernel whose number comes in $a0, forever. */
#include <stdint.h>

#include "start.h"

enum {
#define GAME_KERNEL(name) KERNEL_##name,
#include "bench/recompiler/game_kernels.def"
  KERNEL_COUNT
};

void run(unsigned which) __attribute__((noreturn, used));

/* Results land here, so the compiler keeps every kernel. */
volatile uint32_t kernel_sink;

static uint32_t random_state = 7;

static __attribute__((noinline)) uint32_t next_random(void) {
  random_state = random_state * 1664525u + 1013904223u;
  return random_state >> 8;
}

/* CRC-32 */

static uint32_t crc_table[256];
static uint8_t crc_data[1024];

static void crc_setup(void) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc_table[i] = c;
  }
  for (uint32_t i = 0; i < sizeof crc_data; ++i) crc_data[i] = (uint8_t)next_random();
}

static __attribute__((noinline)) uint32_t crc_update(uint32_t c, const uint8_t* data, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) c = crc_table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c;
}

static uint32_t crc_turn(void) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint32_t at = 0; at < sizeof crc_data; at += 64) c = crc_update(c, crc_data + at, 64);
  return ~c;
}

/* Insertion sort */

static uint32_t sort_data[64];

static uint32_t sort_turn(void) {
  for (int i = 0; i < 64; ++i) sort_data[i] = next_random();
  for (int i = 1; i < 64; ++i) {
    const uint32_t key = sort_data[i];
    int j = i - 1;
    while (j >= 0 && sort_data[j] > key) {
      sort_data[j + 1] = sort_data[j];
      --j;
    }
    sort_data[j + 1] = key;
  }
  return sort_data[0] ^ sort_data[63];
}

/* Matrix product */

static int32_t matrix_a[64], matrix_b[64], matrix_c[64];

static void matrix_setup(void) {
  for (int i = 0; i < 64; ++i) {
    matrix_a[i] = (int32_t)(next_random() & 0xFF) - 128;
    matrix_b[i] = (int32_t)(next_random() & 0xFF) - 128;
  }
}

static __attribute__((noinline)) int32_t dot(const int32_t* row, const int32_t* column) {
  int32_t sum = 0;
  for (int k = 0; k < 8; ++k) sum += row[k] * column[8 * k];
  return sum;
}

static uint32_t matrix_turn(void) {
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) matrix_c[r * 8 + c] = dot(matrix_a + r * 8, matrix_b + c);
  }
  /* Feeds the product back, scaled, so no turn repeats the last. */
  for (int i = 0; i < 64; ++i) matrix_a[i] = (matrix_c[i] >> 12) + (matrix_a[i] & 7);
  return (uint32_t)matrix_c[0];
}

/* Bytecode interpreter: a stack machine whose program sums a mixed series
   over 64 counts. */

enum { OP_PUSH, OP_LOAD, OP_STORE, OP_ADD, OP_SUB, OP_XOR, OP_SHL, OP_SHR, OP_DUP, OP_JNZ, OP_MUL, OP_HALT };

static const uint8_t bytecode[] = {
    OP_PUSH, 64, OP_STORE, 0,                      /* n = 64 */
    OP_PUSH, 1,  OP_STORE, 1,                      /* acc = 1 */
    OP_LOAD, 1,  OP_DUP,   OP_PUSH, 3,  OP_SHL,    /* 8: acc, acc << 3 */
    OP_XOR,  OP_LOAD, 0,   OP_MUL,  OP_LOAD, 0,    /* (acc ^ acc << 3) * n + n */
    OP_ADD,  OP_PUSH, 5,   OP_SHR,  OP_LOAD, 1,    /* >> 5, + acc */
    OP_ADD,  OP_STORE, 1,                          /* acc = ... */
    OP_LOAD, 0,  OP_PUSH,  1,   OP_SUB, OP_DUP,    /* --n */
    OP_STORE, 0, OP_JNZ,   8,                      /* while n */
    OP_LOAD, 1,  OP_HALT,
};

static uint32_t bytecode_turn(void) {
  int32_t stack[16];
  int32_t vars[2] = {0, 0};
  unsigned sp = 0;
  unsigned pc = 0;
  for (;;) {
    const uint8_t op = bytecode[pc++];
    switch (op) {
      case OP_PUSH: stack[sp++ & 15] = bytecode[pc++]; break;
      case OP_LOAD: stack[sp++ & 15] = vars[bytecode[pc++] & 1]; break;
      case OP_STORE: vars[bytecode[pc++] & 1] = stack[--sp & 15]; break;
      case OP_ADD: --sp; stack[(sp - 1) & 15] += stack[sp & 15]; break;
      case OP_SUB: --sp; stack[(sp - 1) & 15] -= stack[sp & 15]; break;
      case OP_XOR: --sp; stack[(sp - 1) & 15] ^= stack[sp & 15]; break;
      case OP_SHL: --sp; stack[(sp - 1) & 15] <<= stack[sp & 15] & 31; break;
      case OP_SHR: --sp; stack[(sp - 1) & 15] = (int32_t)((uint32_t)stack[(sp - 1) & 15] >> (stack[sp & 15] & 31)); break;
      case OP_DUP: stack[sp & 15] = stack[(sp - 1) & 15]; ++sp; break;
      case OP_JNZ: {
        const uint8_t target = bytecode[pc++];
        if (stack[--sp & 15] != 0) pc = target;
        break;
      }
      case OP_MUL: --sp; stack[(sp - 1) & 15] *= stack[sp & 15]; break;
      default: return (uint32_t)stack[(sp - 1) & 15];
    }
  }
}

/* Recursion: a tree of calls, each frame on the stack. */

static __attribute__((noinline)) uint32_t tree(uint32_t depth, uint32_t seed) {
  if (depth == 0) return seed * 2654435761u >> 7;
  const uint32_t left = tree(depth - 1, seed * 3 + 1);
  const uint32_t right = tree(depth - 1, seed ^ left);
  return left + (right >> 1) + depth;
}

static uint32_t recursion_turn(void) { return tree(8, random_state++); }

/* ADPCM: 4-bit blocks of 28 samples, each with a shift and a prediction
   filter, decoded to 16-bit samples. */

static uint8_t adpcm_blocks[32][16];
static int16_t adpcm_samples[32 * 28];
static const int8_t filter_positive[5] = {0, 60, 115, 98, 122};
static const int8_t filter_negative[5] = {0, 0, -52, -55, -60};

static void adpcm_setup(void) {
  for (int b = 0; b < 32; ++b) {
    for (int i = 0; i < 16; ++i) adpcm_blocks[b][i] = (uint8_t)next_random();
    adpcm_blocks[b][0] = (uint8_t)((b % 5) << 4 | (b % 13));
  }
}

static __attribute__((noinline)) void decode_block(const uint8_t* block, int16_t* out, int32_t* history) {
  const unsigned shift = block[0] & 15;
  const unsigned filter = (block[0] >> 4) % 5;
  const int32_t f0 = filter_positive[filter];
  const int32_t f1 = filter_negative[filter];
  int32_t older = history[1];
  int32_t old = history[0];
  for (int i = 0; i < 28; ++i) {
    const unsigned nibble = (block[2 + i / 2] >> ((i & 1) * 4)) & 15;
    int32_t sample = ((int32_t)(nibble << 28) >> 16) >> shift;
    sample += (old * f0 + older * f1 + 32) >> 6;
    if (sample > 32767) sample = 32767;
    if (sample < -32768) sample = -32768;
    out[i] = (int16_t)sample;
    older = old;
    old = sample;
  }
  history[0] = old;
  history[1] = older;
}

static uint32_t adpcm_turn(void) {
  int32_t history[2] = {0, 0};
  for (int b = 0; b < 32; ++b) decode_block(adpcm_blocks[b], adpcm_samples + 28 * b, history);
  return (uint32_t)history[0] ^ (uint32_t)adpcm_samples[100];
}

/* Words at any byte address: the compiler reads and writes each through
   an LWR/LWL (SWR/SWL) pair. */

typedef struct {
  uint32_t word;
} __attribute__((packed, may_alias)) loose_word;

static uint8_t loose_from[1028];
static uint8_t loose_to[1028];

static void loose_setup(void) {
  for (uint32_t i = 0; i < sizeof loose_from; ++i) loose_from[i] = (uint8_t)next_random();
}

/* 256 words from one odd address to another, as a memcpy of a buffer
   neither end of which is aligned. */
static __attribute__((noinline)) void copy_loose(uint8_t* to, const uint8_t* from, uint32_t words) {
  for (uint32_t i = 0; i < words; ++i) ((loose_word*)to)[i].word = ((const loose_word*)from)[i].word;
}

static uint32_t unaligned_copy_turn(void) {
  const uint32_t turn = random_state++;
  copy_loose(loose_to + 1 + 2 * (turn & 1), loose_from + 3 - 2 * (turn >> 1 & 1), 256);
  return loose_to[500];
}

/* 256 words of one pattern from an odd address, as a memset of one. */
static __attribute__((noinline)) void fill_loose(uint8_t* to, uint32_t pattern, uint32_t words) {
  for (uint32_t i = 0; i < words; ++i) ((loose_word*)to)[i].word = pattern;
}

static uint32_t unaligned_fill_turn(void) {
  fill_loose(loose_to + 1 + (random_state & 1) * 2, random_state * 0x01010101u, 256);
  ++random_state;
  return loose_to[300];
}

/* Records of 7 bytes back to back: three in four have their word at an
   address that is no word's. */
typedef struct {
  uint32_t id;
  uint16_t position;
  uint8_t flags;
} __attribute__((packed)) packed_record;

static packed_record packed_records[128];

static __attribute__((noinline)) void pack_records(packed_record* out, uint32_t count, uint32_t seed) {
  for (uint32_t i = 0; i < count; ++i) {
    out[i].id = seed + i * 0x9E3779B9u;
    out[i].position = (uint16_t)(seed >> 3) + (uint16_t)i;
    out[i].flags = (uint8_t)(i ^ seed);
  }
}

static uint32_t record_pack_turn(void) {
  pack_records(packed_records, 128, random_state++);
  return packed_records[77].id;
}

/* A packed stream of tagged fields (a tag byte, then a word; a tag with
   its top bit set has a half after the word), read and rewritten in
   place: a word's offset moves with the fields before it. */
static uint8_t packed_stream[1024];

static void packed_setup(void) {
  uint32_t at = 0;
  while (at + 7 <= sizeof packed_stream) {
    const uint8_t tag = (uint8_t)next_random();
    packed_stream[at] = tag;
    at += (tag & 0x80) ? 7 : 5;
  }
}

static __attribute__((noinline)) uint32_t parse_packed(uint8_t* stream, uint32_t length) {
  uint32_t sum = 0;
  uint32_t at = 0;
  while (at + 7 <= length) {
    const uint8_t tag = stream[at];
    loose_word* field = (loose_word*)(stream + at + 1);
    const uint32_t value = field->word;
    sum += value ^ tag;
    field->word = (value >> 1) + tag;
    at += (tag & 0x80) ? 7 : 5;
  }
  return sum;
}

static uint32_t packed_parse_turn(void) { return parse_packed(packed_stream, sizeof packed_stream); }

typedef uint32_t (*kernel_turn)(void);
static kernel_turn const turns[KERNEL_COUNT] = {
#define GAME_KERNEL(name) name##_turn,
#include "bench/recompiler/game_kernels.def"
};

void run(unsigned which) {
  crc_setup();
  matrix_setup();
  adpcm_setup();
  loose_setup();
  packed_setup();
  const kernel_turn turn = turns[which % KERNEL_COUNT];
  for (;;) kernel_sink = turn();
}
