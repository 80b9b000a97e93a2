# The smallest boot executable: it spins where it starts.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    b _start
    nop
