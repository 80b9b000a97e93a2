/* The three kernels in turn, as a game's frame mixes table look-ups,
   compares and multiplies. */
#include "kernels.h"

void run(void) {
  uint32_t seed = 3;
  crc_setup();
  matrix_setup();
  for (;;) {
    kernel_sink = crc_run();
    kernel_sink = sort_run(&seed);
    kernel_sink = matrix_run();
  }
}
