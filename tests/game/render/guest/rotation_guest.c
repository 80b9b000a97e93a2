/* The game's object rotation: each channel multiplies the GTE's rotation by
   the rotation about one axis, one column product (RTV0) at a time. */
#include "rotation_guest.h"

typedef unsigned int u32;
typedef unsigned long long u64;

/* Word 0 of the text is the address of compose, so the routine table has compose at index 0. */
__asm__(".section .text.start, \"ax\"\n"
        ".globl _start\n"
        "_start:\n"
        ".word compose\n"
        ".text\n");

/* Each GTE move is followed by a nop to cover the coprocessor's delay before the value can be
   used. */
#define MTC2(reg, value) __asm__ volatile("mtc2 %0, $" #reg "\n\tnop" : : "r"(value))
#define CTC2(reg, value) __asm__ volatile("ctc2 %0, $" #reg "\n\tnop" : : "r"(value))
#define MFC2(reg)                                                  \
  ({                                                               \
    u32 value_;                                                    \
    __asm__ volatile("mfc2 %0, $" #reg "\n\tnop" : "=r"(value_)); \
    value_;                                                        \
  })
#define RTV0() __asm__ volatile("nop\n\tnop\n\tcop2 0x0486012")

/* Loads (x, y, z) as the GTE's vector 0 and multiplies it by the current rotation with RTV0. The
   three 16-bit results, read from data registers 9 to 11, form one column of the product. */
static void product(u32 x, u32 y, u32 z, u32 out[3]) {
  MTC2(0, (x & 0xFFFF) | (y << 16));
  MTC2(1, z & 0xFFFF);
  RTV0();
  out[0] = MFC2(9) & 0xFFFF;
  out[1] = MFC2(10) & 0xFFFF;
  out[2] = MFC2(11) & 0xFFFF;
}

static int half(u32 address) { return *(volatile short*)address; }

/* Steps from an entry toward the next in sixteenths: entries 1000 and 2000 with fraction 8 give
   1000 + (1000 * 8 >> 4) = 1500. */
static u32 fine(u32 address, int fraction) {
  int v = half(address);
  if (fraction != 0) v += ((half(address + 2) - v) * fraction) >> 4;
  return (u32)v & 0xFFFF;
}

u64 compose(u32 table, u32* block) {
  static const u32 shifts[3] = {16, 8, 0};
  u32* w = block + BLOCK_WORDS;
  u32 result = 0;
  u32 applied = 0;
  for (int axis = 0; axis < 3; ++axis) {
    /* Axis 0 takes its angle and fraction from byte 2, axis 1 from byte 1 and axis 2 from byte 0;
       only the low nibble of each fraction byte counts. */
    const u32 step = (block[BLOCK_ANGLE] >> shifts[axis]) & 0xFF;
    const int fraction = (block[BLOCK_FRACTION] >> shifts[axis]) & 0xF;
    if (step == 0 && fraction == 0) continue;
    const u32 s = fine(table + 2 * step, fraction);
    /* The cosine lies 128 bytes after the sine, which is 64 entries or a quarter turn. */
    const u32 c = fine(table + 2 * step + 128, fraction);
    const u32 minusS = (0u - (u32)(short)s) & 0xFFFF;
    u32 a[3], b[3];
    if (axis == 0) {
      product(c, 0, s, a);
      product(minusS, 0, c, b);
      /* Each axis rewrites only the halves of the five words it changes and keeps the rest. */
      w[0] = a[0] | (w[0] & 0xFFFF0000u);
      w[1] = b[0] | a[1] << 16;
      w[2] = (w[2] & 0xFFFF) | b[1] << 16;
      w[3] = a[2] | (w[3] & 0xFFFF0000u);
      w[4] = b[2];
    } else if (axis == 1) {
      product(0, c, s, a);
      product(0, minusS, c, b);
      w[0] = (w[0] & 0xFFFF) | a[0] << 16;
      /* On axis 1 in table-offset mode the upper half is dropped and 2 times angle byte 0 is added
         to the lower half as one sum, so a carry can reach bit 16. */
      if ((block[BLOCK_MODES] >> 8) & 0xFF) w[0] = (w[0] & 0xFFFF) + 2 * (block[BLOCK_ANGLE] & 0xFF);
      w[1] = b[0] | (w[1] & 0xFFFF0000u);
      w[2] = a[1] | b[1] << 16;
      w[3] = (w[3] & 0xFFFF) | a[2] << 16;
      w[4] = b[2];
    } else {
      product(c, s, 0, a);
      product(minusS, c, 0, b);
      w[0] = a[0] | b[0] << 16;
      w[1] = (w[1] & 0xFFFF) | a[1] << 16;
      w[2] = b[1] | (w[2] & 0xFFFF0000u);
      w[3] = a[2] | b[2] << 16;
    }
    /* The value returned is the third result of the last product. */
    result = MFC2(11);
    applied = 1;
    /* When mode byte 0 is set, the axis-2 step updates the words but skips loading them into the
       GTE, which keeps the previous rotation. */
    if (axis == 2 && (block[BLOCK_MODES] & 0xFF)) continue;
    CTC2(0, w[0]);
    CTC2(1, w[1]);
    CTC2(2, w[2]);
    CTC2(3, w[3]);
    CTC2(4, w[4] & 0xFFFF);
  }
  /* The 64-bit return puts the result in v0 and whether any axis ran in v1. */
  return (u64)applied << 32 | result;
}
