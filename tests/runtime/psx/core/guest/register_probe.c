/* Probes the console's registers the way conformance programs do, each wait
   bounded, and leaves one word per finding at 0x80080000 (see the test). */
#define IO32(address) (*(volatile unsigned int*)(address))
#define IO16(address) (*(volatile unsigned short*)(address))
#define OUT ((volatile unsigned int*)0x80080000u)

#define SPUCNT 0x1F801DAAu
#define SPUSTAT 0x1F801DAEu
#define GP0 0x1F801810u
#define GP1 0x1F801814u
#define DPCR 0x1F8010F0u
#define DICR 0x1F8010F4u
#define OTC_MADR 0x1F8010E0u
#define OTC_BCR 0x1F8010E4u
#define OTC_CHCR 0x1F8010E8u
#define OTC_ENABLE 0x08000000u
#define TABLE ((volatile unsigned int*)0x800A0000u)
#define TRIES 1000u

static const unsigned short kControls[] = {0xC000, 0xC02A, 0x8015, 0x0000};

/* A flat textured triangle (GP0 24h) whose page halfword is `page`. */
static void textured_triangle(unsigned int page) {
  IO32(GP0) = 0x24808080;
  IO32(GP0) = 0x00000000;
  IO32(GP0) = 0x00000000;
  IO32(GP0) = 0x00000010;
  IO32(GP0) = page << 16;
  IO32(GP0) = 0x00100000;
  IO32(GP0) = 0x00000000;
}

void _start(void) {
  unsigned int n = 0;

  /* After each control write, the status register's low six bits follow. */
  for (unsigned int i = 0; i < sizeof kControls / sizeof kControls[0]; ++i) {
    unsigned int tries = 0;
    IO16(SPUCNT) = kControls[i];
    while ((IO16(SPUSTAT) & 0x3F) != (kControls[i] & 0x3Fu) && tries < TRIES) ++tries;
    OUT[n++] = tries;
  }

  /* Timer 2 counting to 50 and back to 0: the mode read reports the target
     reached, and that read clears the flag. */
  {
    unsigned int tries = 0;
    IO32(0x1F801128) = 50;
    IO32(0x1F801124) = 0x008;
    while ((IO32(0x1F801124) & 0x800) == 0 && tries < TRIES) ++tries;
    OUT[n++] = tries;
    OUT[n++] = IO32(0x1F801124) & 0x1800;
  }

  /* Timer 0 counts the system clock. */
  {
    IO32(0x1F801104) = 0;
    unsigned int first = IO16(0x1F801100);
    unsigned int tries = 0;
    while (IO16(0x1F801100) == first && tries < TRIES) ++tries;
    OUT[n++] = tries;
  }

  /* GPUSTAT bit 25 follows the DMA direction; GP0(E1h) bit 11 counts only
     once GP1(09h) allowed it. */
  IO32(GP1) = 0x04000001;
  OUT[n++] = (IO32(GP1) >> 25) & 1;
  IO32(GP1) = 0x04000000;
  OUT[n++] = (IO32(GP1) >> 25) & 1;
  IO32(GP0) = 0xE1000800;
  OUT[n++] = (IO32(GP1) >> 15) & 1;
  IO32(GP1) = 0x09000001;
  IO32(GP0) = 0xE1000800;
  OUT[n++] = (IO32(GP1) >> 15) & 1;

  /* An ordering-table clear on channel 6 with only its own enable: the flag
     is set without the master enable, and writing 1 clears it. */
  IO32(DPCR) |= OTC_ENABLE;
  IO32(DICR) = 0x00400000;
  IO32(OTC_MADR) = 0x80090010;
  IO32(OTC_BCR) = 4;
  IO32(OTC_CHCR) = 0x11000002;
  OUT[n++] = IO32(DICR);
  IO32(DICR) = 0x40400000;
  OUT[n++] = IO32(DICR);

  /* An armed completion's flag stays in DICR, unmasked and outside any
     critical section, until the program acknowledges it. */
  IO32(0x1F801074) = 0x8;
  IO32(DICR) = 0x7FC00000;
  IO32(OTC_CHCR) = 0x11000000;
  {
    unsigned int seen = 0;
    for (unsigned int i = 0; i < 100; ++i) seen |= IO32(DICR);
    OUT[n++] = seen & IO32(DICR);
  }
  IO32(DICR) = 0x40C00000;
  OUT[n++] = IO32(DICR);

  /* A textured polygon's page bit 11 counts only once GP1(09h) allowed it;
     GP0(E1h) with bit 11 clear clears it then. */
  IO32(GP1) = 0x09000001;
  IO32(GP0) = 0xE1000000;
  IO32(GP1) = 0x09000000;
  textured_triangle(0x0800);
  OUT[n++] = (IO32(GP1) >> 15) & 1;
  IO32(GP1) = 0x09000001;
  textured_triangle(0x0800);
  OUT[n++] = (IO32(GP1) >> 15) & 1;
  IO32(GP0) = 0xE1000000;
  OUT[n++] = (IO32(GP1) >> 15) & 1;

  /* Channel 6 waits for its DPCR enable and then runs; it starts only with
     its trigger, drops start and trigger when done and stores only bits 24,
     28 and 30, its step reading as backwards. An address register keeps 24
     bits. */
  IO32(DICR) = 0;
  IO32(DPCR) &= ~OTC_ENABLE;
  TABLE[3] = 0x12345678;
  IO32(OTC_MADR) = 0x800A000C;
  IO32(OTC_BCR) = 4;
  IO32(OTC_CHCR) = 0x11000002;
  OUT[n++] = TABLE[3];
  OUT[n++] = IO32(OTC_CHCR);
  IO32(DPCR) |= OTC_ENABLE;
  OUT[n++] = TABLE[3];
  OUT[n++] = IO32(OTC_CHCR);
  TABLE[3] = 0x12345678;
  IO32(OTC_CHCR) = 0x01000002;
  OUT[n++] = TABLE[3];
  OUT[n++] = IO32(OTC_CHCR);
  IO32(OTC_CHCR) = 0x4E00FFFD;
  OUT[n++] = IO32(OTC_CHCR);
  IO32(OTC_CHCR) = 0;
  IO32(OTC_MADR) = 0xFFFFFFFF;
  OUT[n++] = IO32(OTC_MADR);

  for (;;) __asm__ volatile("break");
}
