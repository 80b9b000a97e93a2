/* Reads sectors the way a game's own CD code does, through the controller's
   registers: Setmode, Setloc and ReadN, then for every data-ready the
   request bit and a DMA channel 3 block of the sector, then Pause. The test
   leaves its request at 0x80080000 and reads the log of responses (type,
   first byte) at 0x80080100. */
#define CD(reg) (*(volatile unsigned char*)(0x1F801800u + (reg)))
#define REG(address) (*(volatile unsigned int*)(address))

struct request {
  unsigned char setloc[3];
  unsigned char mode;
  unsigned int sectors;
  unsigned int destination;
};

#define REQUEST ((const volatile struct request*)0x80080000u)
#define LOG ((volatile unsigned char*)0x80080100u)

static unsigned int logged;

static void wait_response(void) {
  unsigned int type;
  CD(0) = 1;
  while ((type = CD(3) & 7) == 0) {
  }
  LOG[logged++] = type;
  LOG[logged++] = CD(1);
  CD(3) = 7;
}

static void command(unsigned char code, const volatile unsigned char* parameters, unsigned int count) {
  CD(0) = 0;
  for (unsigned int i = 0; i < count; ++i) CD(2) = parameters[i];
  CD(1) = code;
  wait_response();
}

void _start(void) {
  logged = 0;
  /* The CD-ROM channel, as the CD library's start-up enables it. */
  REG(0x1F8010F0) |= 0x00008000;
  command(0x0E, &REQUEST->mode, 1);
  command(0x02, REQUEST->setloc, 3);
  command(0x06, 0, 0);
  unsigned int destination = REQUEST->destination;
  for (unsigned int sector = 0; sector < REQUEST->sectors; ++sector) {
    wait_response();
    CD(0) = 0;
    CD(3) = 0x80;
    REG(0x1F8010B0) = destination;
    REG(0x1F8010B4) = 0x00010200;
    REG(0x1F8010B8) = 0x11000000;
    destination += 2048;
  }
  command(0x09, 0, 0);
  wait_response();
  for (;;) __asm__ volatile("break");
}
