/* A program that drives the MDEC with the CPU alone, DMA off: every word
   goes through the data port, and output words are read back through it as
   soon as the status says there are some. */
#define MDEC_DATA (*(volatile unsigned *)0x1F801820)
#define MDEC_STATUS (*(volatile unsigned *)0x1F801824)
#define MDEC_CONTROL MDEC_STATUS

#define OUTPUT_EMPTY 0x80000000u
#define INPUT_FULL 0x40000000u
#define OUTPUT_LIMIT 256u

static unsigned drain(unsigned *out, unsigned read) {
  while (read < OUTPUT_LIMIT && (MDEC_STATUS & OUTPUT_EMPTY) == 0) out[read++] = MDEC_DATA;
  return read;
}

/* Writes the words in order, noting the status after each; answers the
   output words read. */
unsigned mdec_feed(const unsigned *in, unsigned count, unsigned *out, unsigned *statuses) {
  unsigned read = 0;
  MDEC_CONTROL = 0x80000000u;
  MDEC_CONTROL = 0;
  for (unsigned i = 0; i < count; ++i) {
    while ((MDEC_STATUS & INPUT_FULL) != 0) read = drain(out, read);
    MDEC_DATA = in[i];
    statuses[i] = MDEC_STATUS;
    read = drain(out, read);
  }
  return read;
}
