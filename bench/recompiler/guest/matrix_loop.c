/*
 * Fills the matrices once, then repeats the product forever, each turn feeding back into matrix_a.
 */
#include "kernels.h"

void run(void) {
  matrix_setup();
  for (;;) kernel_sink = matrix_run();
}
