/* Draws one frame the way the games do: clears an eight-bucket ordering
   table with DMA channel 6, links GP0 packets into the buckets (the last one
   added to a bucket is drawn first) and sends the table with DMA channel 2,
   whose walk starts at the last bucket. */
#define REG(address) (*(volatile unsigned int*)(address))
#define TABLE 0x80100000u
#define BUCKETS 8u
#define COUNT(words) (sizeof(words) / sizeof(words)[0])

static unsigned int next_packet = 0x80101000u;

/* Drawing area and offset, then a dark background. */
static const unsigned int setup[] = {0xE3000000, 0xE4000000 | 511u << 10 | 1023, 0xE5000000, 0xE1000000,
                                     0x02200000, 0, 32u << 16 | 64};
/* Two overlapping rectangles: the green one, added last, goes first. */
static const unsigned int red[] = {0x600000FF, 8u << 16 | 8, 12u << 16 | 24};
static const unsigned int green[] = {0x6000FF00, 4u << 16 | 16, 16u << 16 | 16};
/* A 4 x 2 upload, copied right next to itself. */
static const unsigned int upload[] = {0xA0000000, 20u << 16 | 40, 2u << 16 | 4, 0x7FFF001F, 0x7C0003E0, 0x12345678,
                                      0x0F0F7070};
static const unsigned int copy[] = {0x80000000, 20u << 16 | 40, 20u << 16 | 44, 2u << 16 | 4};
static const unsigned int line[] = {0x40FFFF00, 30u << 16 | 0, 30u << 16 | 60};
/* Additive blending over what is already there. */
static const unsigned int blend[] = {0xE1000020, 0x62101010, 24u << 16 | 0, 4u << 16 | 32};

static void clear_table(void) {
  /* The GPU and ordering-table channels, as the graphics library's reset
     enables them. */
  REG(0x1F8010F0) |= 0x08000800;
  REG(0x1F8010E0) = TABLE + 4 * (BUCKETS - 1);
  REG(0x1F8010E4) = BUCKETS;
  REG(0x1F8010E8) = 0x11000002;
}

/* The packet takes the bucket's link and the bucket links to the packet. */
static void add(unsigned int bucket, const unsigned int* words, unsigned int count) {
  const unsigned int slot = TABLE + 4 * bucket;
  const unsigned int packet = next_packet;
  REG(packet) = count << 24 | (REG(slot) & 0xFFFFFF);
  unsigned int at = packet + 4;
  for (unsigned int i = 0; i < count; ++i, at += 4) REG(at) = words[i];
  REG(slot) = (REG(slot) & 0xFF000000) | (packet & 0xFFFFFF);
  next_packet = at;
}

void _start(void) {
  clear_table();
  add(7, setup, COUNT(setup));
  add(5, red, COUNT(red));
  add(5, green, COUNT(green));
  add(3, upload, COUNT(upload));
  add(2, copy, COUNT(copy));
  add(1, line, COUNT(line));
  add(0, blend, COUNT(blend));
  REG(0x1F801814) = 0x04000002;
  REG(0x1F8010A0) = TABLE + 4 * (BUCKETS - 1);
  REG(0x1F8010A4) = 0;
  REG(0x1F8010A8) = 0x01000401;
  for (;;) __asm__ volatile("break");
}
