#ifndef TESTS_RECOMPILER_GUEST_CORPUS_H
#define TESTS_RECOMPILER_GUEST_CORPUS_H
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Where the guest's start code asks the corpus to put its results. */
#define CORPUS_RESULTS 0x80030000u
#define CORPUS_RESULT_COUNT 20

/* Code of the shapes compilers give the optimizer to work on: sign and zero
   extensions, unaligned fields, divisions with their zero checks, constant
   addresses, jump tables, calls through pointers, 64-bit arithmetic, bit
   fields. Built for the guest at several optimisation levels and for the
   host, whose results must agree. */
void corpus(volatile uint32_t* out);

#ifdef __cplusplus
}
#endif
#endif
