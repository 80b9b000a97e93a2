/*
 * Sorts fresh pseudo-random words forever; the seed carries across turns, so each sort differs.
 */
#include "kernels.h"

void run(void) {
  uint32_t seed = 3;
  for (;;) kernel_sink = sort_run(&seed);
}
