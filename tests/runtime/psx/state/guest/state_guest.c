// Runs for ever, changing registers, RAM, the scratchpad, the GTE, the SPU's
// registers and the MDEC's quantisation upload on every pass, so that any
// state a save misses shows up as a difference.
#define RAM_WORDS ((volatile unsigned*)0x80100000)
#define SCRATCH_WORDS ((volatile unsigned*)0x1F800000)
#define SPU_VOICE_PITCH(v) (*(volatile unsigned short*)(0x1F801C04 + 16 * (v)))
#define SPU_VOICE_ADSR(v) (*(volatile unsigned short*)(0x1F801C08 + 16 * (v)))
#define MDEC_DATA (*(volatile unsigned*)0x1F801820)
#define MDEC_CONTROL (*(volatile unsigned*)0x1F801824)

// Set the quantisation tables: luminance and chrominance, 32 words.
#define MDEC_SET_QUANT 0x40000001u

// Written once: a restored machine keeps it only if nothing resets the SPU.
#define SPU_REVERB_OUT_LEFT (*(volatile unsigned short*)0x1F801D84)

void churn(void) {
  unsigned x = 12345;
  unsigned i = 0;
  unsigned hiLo = 0;
  SPU_REVERB_OUT_LEFT = 0x1234;
  for (;;) {
    x = x * 1103515245u + 12345u;
    RAM_WORDS[i & 0xFFF] ^= x;
    SCRATCH_WORDS[(x >> 8) & 0xFF] += i;
    hiLo += (x >> 3) / ((i & 7) + 1);
    __asm__ volatile("mtc2 %0, $9\n\tmtc2 %1, $12\n\tnop\n\tnop" : : "r"(x), "r"(hiLo));
    SPU_VOICE_PITCH(i % 24) = (unsigned short)(x & 0x3FFF);
    SPU_VOICE_ADSR(i % 24) = (unsigned short)(x >> 16);
    // A reset, a command, then table words one pass at a time: the MDEC
    // takes what its FIFO holds, so each round fills it afresh.
    if (i % 40 == 0) {
      MDEC_CONTROL = 0x80000000u;
    } else {
      MDEC_DATA = i % 40 == 1 ? MDEC_SET_QUANT : x;
    }
    i++;
  }
}
