/* Stand-ins for the routines the widescreen margin pass re-runs. */
#include "margin_guest.h"

typedef unsigned int u32;

__asm__(".section .text.start, \"ax\"\n"
        ".globl _start\n"
        "_start:\n"
        ".word mobile_drawer\n"
        ".word shadows\n"
        ".word stopping\n"
        ".text\n");

#define WORD(address) (*(volatile u32*)(address))

static void packet(u32 marker) {
  volatile u32* knobs = (volatile u32*)KNOBS;
  u32 cursorWord = knobs[KNOB_CURSOR_WORD];
  u32 c = WORD(cursorWord);
  u32 bytes = knobs[KNOB_BYTES];
  u32 pair = WORD(knobs[KNOB_FIRST_BIN_WORD]) + 8;
  WORD(c) = ((bytes / 4 - 1) << 24) | 0xFFFFFF;
  WORD(c + 4) = marker;
  u32 old = WORD(pair);
  WORD(pair) = c;
  if (old != 0) {
    /* The link field alone, as the game rewrites it. */
    *(volatile unsigned short*)old = (unsigned short)c;
    *(volatile unsigned char*)(old + 2) = (unsigned char)(c >> 16);
  } else {
    WORD(pair + 4) = c;
  }
  WORD(cursorWord) = c + bytes;
  knobs[KNOB_CALLS] += 1;
}

void mobile_drawer(void) {
  volatile u32* knobs = (volatile u32*)KNOBS;
  u32 entry = WORD(knobs[KNOB_WORK_TOP_WORD]) - 0x1000;
  for (int i = 0; i < 60 && WORD(entry) != 0; ++i, entry += 68) packet(MARKER_DRAWER);
}

void shadows(void) { packet(MARKER_SHADOWS); }

void stopping(void) {
  packet(MARKER_DRAWER);
  WORD(0x1F801810) = 0; /* a GP0 write */
}
