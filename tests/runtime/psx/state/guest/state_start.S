    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    # The geometry coprocessor on, as a program's start-up turns it on.
    mfc0    $t0, $12
    lui     $t1, 0x4000
    or      $t0, $t0, $t1
    mtc0    $t0, $12
    j       churn
    nop
