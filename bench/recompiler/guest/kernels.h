/* The loop kernels of the recompiler's benchmarks. A program links
   kernels.c and defines `run`, which never returns. */
#include <stdint.h>

void run(void) __attribute__((noreturn, used));

void crc_setup(void);
uint32_t crc_run(void);
uint32_t sort_run(uint32_t* seed);
void matrix_setup(void);
uint32_t matrix_run(void);

/* Results land here, so the compiler keeps every kernel. */
extern volatile uint32_t kernel_sink;
