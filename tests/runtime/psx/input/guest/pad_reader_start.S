#include "pad_reader.h"
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    .word halt
    .word read_pad

    .text
halt:
    break
    nop
