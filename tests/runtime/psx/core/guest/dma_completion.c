/* A program that starts DMA while it cannot take the DMA interrupt, first
   inside a critical section, then with the interrupt masked. Its stock
   library's callback table names the callback for channel 6; the table's
   address is the test's to bind. Each finding goes to OUT in turn. */

#define IO32(address) (*(volatile unsigned int*)(address))
#define OUT ((volatile unsigned int*)0x80080000u)
#define CALLBACKS ((volatile unsigned int*)0x80090000u)
#define CALLS (*(volatile unsigned int*)0x80090100u)

#define I_MASK 0x1F801074u
#define DPCR 0x1F8010F0u
#define DICR 0x1F8010F4u
#define OTC_MADR 0x1F8010E0u
#define OTC_BCR 0x1F8010E4u
#define OTC_CHCR 0x1F8010E8u
#define DMA_INTERRUPT 0x8u
#define OTC_ENABLE 0x08000000u
#define OTC_ARMED 0x00C00000u
#define POLLS 100u

static void cleared(void) { CALLS = CALLS + 1; }

static void bios_syscall(unsigned int selector) {
  register unsigned int a0 __asm__("$a0") = selector;
  __asm__ volatile("syscall" : "+r"(a0) : : "$v0", "memory");
}

static void clear_table(void) {
  IO32(OTC_MADR) = 0x800A000C;
  IO32(OTC_BCR) = 4;
  IO32(OTC_CHCR) = 0x11000002;
}

/* DICR as the program sees it over many reads: a flag that went away in
   between shows as cleared. */
static unsigned int dicr_held(void) {
  unsigned int held = 0xFFFFFFFFu;
  for (unsigned int i = 0; i < POLLS; ++i) held &= IO32(DICR);
  return held;
}

/* Gives the machine room to deliver what it owes. */
static void spin(void) {
  for (volatile unsigned int i = 0; i < POLLS; ++i) {
  }
}

void _start(void) {
  unsigned int n = 0;
  CALLS = 0;
  CALLBACKS[6] = (unsigned int)cleared;
  IO32(DPCR) |= OTC_ENABLE;
  IO32(I_MASK) = DMA_INTERRUPT;
  IO32(DICR) = OTC_ARMED;

  bios_syscall(1);
  clear_table();
  OUT[n++] = dicr_held();
  OUT[n++] = CALLS;
  bios_syscall(2);
  spin();
  OUT[n++] = CALLS;
  OUT[n++] = IO32(DICR);

  IO32(I_MASK) = 0;
  clear_table();
  OUT[n++] = dicr_held();
  OUT[n++] = CALLS;
  IO32(I_MASK) = DMA_INTERRUPT;
  spin();
  OUT[n++] = CALLS;
  OUT[n++] = IO32(DICR);

  for (;;) __asm__ volatile("break");
}
