    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    j       churn
    nop
