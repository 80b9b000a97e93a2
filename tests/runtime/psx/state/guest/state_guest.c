// Runs for ever, changing registers, RAM, the scratchpad and the GTE on
// every pass, so that any state a save misses shows up as a difference.
#define RAM_WORDS ((volatile unsigned*)0x80100000)
#define SCRATCH_WORDS ((volatile unsigned*)0x1F800000)

void churn(void) {
  unsigned x = 12345;
  unsigned i = 0;
  unsigned hiLo = 0;
  for (;;) {
    x = x * 1103515245u + 12345u;
    RAM_WORDS[i & 0xFFF] ^= x;
    SCRATCH_WORDS[(x >> 8) & 0xFF] += i;
    hiLo += (x >> 3) / ((i & 7) + 1);
    __asm__ volatile("mtc2 %0, $9\n\tmtc2 %1, $12\n\tnop\n\tnop" : : "r"(x), "r"(hiLo));
    i++;
  }
}
