#include "tests/support/bios_stub.h"

    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    .word halt
    .word start_pads
    .word stop_pads
    .word pressed

    .text
halt:
    break
    nop


STUB(bios_init_pad, 0xB0, 0x12)
STUB(bios_start_pad, 0xB0, 0x13)
STUB(bios_stop_pad, 0xB0, 0x14)
