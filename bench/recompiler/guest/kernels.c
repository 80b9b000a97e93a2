/* Three loop kernels as a compiler leaves them at -O2: a table-driven
   CRC-32 over a kilobyte, an insertion sort of 64 pseudo-random words and
   an 8 x 8 integer matrix product. `_start` gives the program's `run` a
   stack first. */
#include "kernels.h"
#include "start.h"

static uint32_t crc_table[256];
static uint8_t crc_data[1024];
static uint32_t sort_data[64];
static int32_t matrix_a[64], matrix_b[64], matrix_c[64];
volatile uint32_t kernel_sink;

static uint32_t next_random(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 8;
}

void crc_setup(void) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc_table[i] = c;
  }
  uint32_t seed = 7;
  for (uint32_t i = 0; i < sizeof crc_data; ++i) crc_data[i] = (uint8_t)next_random(&seed);
}

uint32_t crc_run(void) {
  uint32_t c = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < sizeof crc_data; ++i) c = crc_table[(c ^ crc_data[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

uint32_t sort_run(uint32_t* seed) {
  for (int i = 0; i < 64; ++i) sort_data[i] = next_random(seed);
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

void matrix_setup(void) {
  uint32_t seed = 11;
  for (int i = 0; i < 64; ++i) {
    matrix_a[i] = (int32_t)(next_random(&seed) & 0xFF) - 128;
    matrix_b[i] = (int32_t)(next_random(&seed) & 0xFF) - 128;
  }
}

uint32_t matrix_run(void) {
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      int32_t sum = 0;
      for (int k = 0; k < 8; ++k) sum += matrix_a[r * 8 + k] * matrix_b[k * 8 + c];
      matrix_c[r * 8 + c] = sum;
    }
  }
  /* Feeds the product back, scaled, so no turn repeats the last. */
  for (int i = 0; i < 64; ++i) matrix_a[i] = (matrix_c[i] >> 12) + (matrix_a[i] & 7);
  return (uint32_t)matrix_c[0];
}
