# The two object emitter routines as they behave on an empty draw list:
# spill the borrowed registers, copy the fog switch into ZSF3, answer the
# primitive cursor in v0 and leave v1 as it came.
#include "tests/titles/zolte1/render/guest/spill.h"

    .set noreorder
    .section .text.start, "ax"
    .globl _start
# Sections start 16-byte aligned: the program is linked 8 bytes early.
    .space 8
_start:
regular_emitter:
    lui     $v0, 0x8007
    spill_borrowed
    lw      $v0, 0x591C($v0)
    nop
    ctc2    $v0, $29
    lui     $v0, 0x8007
    jr      $ra
    lw      $v0, 0x57B0($v0)

# The lit routine's entry lies 0x179C bytes further on.
    .org 8 + 0x179C
lit_emitter:
    b       regular_emitter
    nop
