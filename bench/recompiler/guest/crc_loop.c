/*
 * Fills the CRC table and data once, then runs the CRC kernel forever.
 */
#include "kernels.h"

void run(void) {
  crc_setup();
  for (;;) kernel_sink = crc_run();
}
