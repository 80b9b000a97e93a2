#include "tests/support/bios_stub.h"
#include "hle_guest.h"
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    .word halt
    .word call_a0
    .word call_b0
    .word call_c0
    .word do_syscall
    .word printf_six
    .word event_handler
    .word verifier
    .word chain_handler
    .word hook_exit
    .word frame_loop
    .word vsync
    .word card_round_trip
    .word malloc_pair

    .text
halt:
    break
    nop

call_a0:
    addiu   $t2, $zero, 0xA0
    jr      $t2
    nop

call_b0:
    addiu   $t2, $zero, 0xB0
    jr      $t2
    nop

call_c0:
    addiu   $t2, $zero, 0xC0
    jr      $t2
    nop

do_syscall:
    syscall
    jr      $ra
    nop

    .globl vsync
vsync:
    jr      $ra
    nop


STUB(bios_setjmp, 0xA0, 0x13)
STUB(bios_malloc, 0xA0, 0x33)
STUB(bios_free, 0xA0, 0x34)
STUB(bios_printf, 0xA0, 0x3F)
STUB(bios_return_from_exception, 0xB0, 0x17)
STUB(bios_hook_entry_int, 0xB0, 0x19)
STUB(bios_open, 0xB0, 0x32)
STUB(bios_read, 0xB0, 0x34)
STUB(bios_write, 0xB0, 0x35)
STUB(bios_close, 0xB0, 0x36)
