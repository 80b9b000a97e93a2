/* Guest code as a game's compiler leaves it, calling the BIOS through the
   console libraries' stubs. */
#include "hle_guest.h"

#define RESULTS ((volatile unsigned *)RESULTS_ADDRESS)

int bios_setjmp(unsigned *buffer) __attribute__((returns_twice));
void bios_return_from_exception(void) __attribute__((noreturn));
void bios_hook_entry_int(unsigned *buffer);
void *bios_malloc(unsigned size);
void bios_free(void *block);
int bios_printf(const char *format, ...);
int bios_open(const char *name, unsigned mode);
int bios_read(int fd, void *buffer, int length);
int bios_write(int fd, const void *buffer, int length);
int bios_close(int fd);
int vsync(int mode);

int printf_six(const char *format) { return bios_printf(format, 11, -22, 33, 44, 55, 66); }

void event_handler(void) { RESULTS[0] += 1; }

unsigned verifier(void) { return RESULTS[1]; }

void chain_handler(unsigned taken) {
  RESULTS[2] = taken;
  RESULTS[3] += 1;
}

static unsigned exit_buffer[12];

/* The continuation after setjmp's second return is the game's exception
   exit: it runs after interrupt handling and never returns. */
int hook_exit(void) {
  if (bios_setjmp(exit_buffer)) {
    RESULTS[4] += 1;
    bios_return_from_exception();
  }
  bios_hook_entry_int(exit_buffer);
  return 0;
}

int frame_loop(int fields) {
  int lines = 0;
  for (int i = 0; i < fields; ++i) lines = vsync(0);
  return lines;
}

int card_round_trip(const char *name, const char *text, int length, char *back) {
  int fd = bios_open(name, 0x10200);
  if (fd < 0) return -1;
  bios_write(fd, text, length);
  bios_close(fd);
  fd = bios_open(name, 1);
  if (fd < 0) return -2;
  bios_read(fd, back, length);
  bios_close(fd);
  return fd;
}

void *malloc_pair(unsigned first, unsigned second) {
  void *a = bios_malloc(first);
  void *b = bios_malloc(second);
  bios_free(a);
  return b;
}
