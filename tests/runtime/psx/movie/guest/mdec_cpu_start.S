    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    .word halt
    .word mdec_feed

    .text
halt:
    break
    nop
