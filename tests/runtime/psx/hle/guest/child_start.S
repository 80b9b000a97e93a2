/* A program the test program starts through LoadExec: v0 = 0x4C, BREAK. */
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    addiu   $v0, $zero, 0x4C
    break
    nop
