#include "debug_guest.h"
    .set noreorder
    .set noat
    .section .text.start, "ax"
    .globl _start
_start:
    .word add_pairs
    .word store
    .word clobber
    .word spin
    .word halt

    .text
add_pairs:
    addu    $v0, $a0, $a1
    jr      $ra
    addu    $v1, $a2, $a3

store:
    sw      $a1, 0($a0)
    jr      $ra
    sh      $a2, 4($a0)

/* Everything but ra itself, which carries it home. */
clobber:
    move    $k0, $ra
    li      $at, 0xC1
    li      $v1, 0xC3
    li      $a0, 0xC4
    li      $a1, 0xC5
    li      $a2, 0xC6
    li      $a3, 0xC7
    li      $t0, 0xC8
    li      $t1, 0xC9
    li      $t2, 0xCA
    li      $t3, 0xCB
    li      $t4, 0xCC
    li      $t5, 0xCD
    li      $t6, 0xCE
    li      $t7, 0xCF
    li      $s0, 0xD0
    li      $s1, 0xD1
    li      $s2, 0xD2
    li      $s3, 0xD3
    li      $s4, 0xD4
    li      $s5, 0xD5
    li      $s6, 0xD6
    li      $s7, 0xD7
    li      $t8, 0xD8
    li      $t9, 0xD9
    li      $k1, 0xDB
    li      $gp, 0xDC
    li      $fp, 0xDE
    mult    $t0, $t1
    li      $v0, 0x600D
    move    $ra, $k0
    li      $k0, 0xDA
    jr      $ra
    li      $sp, 0xDD

spin:
    b       spin
    nop

halt:
    break
    nop
