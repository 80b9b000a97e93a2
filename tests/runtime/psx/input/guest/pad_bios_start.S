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

/* The BIOS entry stubs of the console's libraries: the call number goes in
   t1 in the jump's delay slot. */
#define STUB(name, vector, number) \
    .globl name; \
name: \
    addiu   $t2, $zero, vector; \
    jr      $t2; \
    addiu   $t1, $zero, number

STUB(bios_init_pad, 0xB0, 0x12)
STUB(bios_start_pad, 0xB0, 0x13)
STUB(bios_stop_pad, 0xB0, 0x14)
