/* Stand-ins for the game routines that the field renderers wrap or re-run. */
#include "field_guest.h"
    .section .text.start, "ax"
    .globl _start
_start:
    .word player_drawer
    .word probe

    .text
player_drawer:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    la      $t0, probe
    jalr    $t0
    lw      $ra, 4($sp)
    addiu   $sp, $sp, 8
    li      $v0, 0x5A
    jr      $ra

probe:
    jr      $ra
