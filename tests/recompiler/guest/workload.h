#ifndef TESTS_RECOMPILER_GUEST_WORKLOAD_H
#define TESTS_RECOMPILER_GUEST_WORKLOAD_H
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Where the guest's start code asks the workload to put its results. */
#define WORKLOAD_RESULTS 0x80030000u
#define WORKLOAD_RESULT_COUNT 24

/* Ordinary compiled code of many shapes (recursion, loops, tables, unaligned
   fields, multiply and divide, bytes and halfwords); built for the guest and
   for the host, whose results must agree. */
void workload(volatile uint32_t* out);

#ifdef __cplusplus
}
#endif
#endif
