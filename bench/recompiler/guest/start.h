/* `_start` of the recompiler's benchmark programs: it gives the program's
   `run` a stack, then jumps to it. A program includes this once. */
#ifndef BENCH_RECOMPILER_GUEST_START_H
#define BENCH_RECOMPILER_GUEST_START_H

__asm__(".section .text.start, \"ax\"\n"
        ".set push\n"
        ".set noreorder\n"
        ".globl _start\n"
        "_start:\n"
        "  lui $sp, 0x801F\n"
        "  j run\n"
        "  ori $sp, $sp, 0xFF00\n"
        ".set pop\n"
        ".previous\n");

#endif
