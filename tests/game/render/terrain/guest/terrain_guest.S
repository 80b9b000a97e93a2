#include "terrain_guest.h"
#define DPCS 0x0780010
#define NCLIP 0x1400006
    .section .text.start, "ax"
    .globl _start
_start:
    .word fade_colours
    .word near_quad_faces
    .word terrain_preamble

    .text
fade_colours:
    mtc2    $a2, $8
    lw      $t0, 0($a0)
    addiu   $a0, $a0, 4
    mtc2    $t0, $6
1:  cop2    DPCS
    lw      $t0, 0($a0)
    mfc2    $t1, $22
    mtc2    $t0, $6
    sw      $t1, 0($a3)
    addiu   $a3, $a3, 4
    addiu   $a0, $a0, 4
    bne     $a0, $a1, 1b
    move    $v0, $a3
    jr      $ra

near_quad_faces:
    lw      $t0, 0($a0)
    lw      $t1, 4($a0)
    lw      $t2, 8($a0)
    lw      $t3, 12($a0)
    mtc2    $t0, $12
    mtc2    $t1, $13
    mtc2    $t2, $14
    cop2    NCLIP
    li      $v0, 1
    bnez    $a2, 9f
    mfc2    $t4, $24
    andi    $t5, $a1, 0x100
    beqz    $t5, 1f
    subu    $t4, $zero, $t4
1:  bgez    $t4, 9f
    mtc2    $t3, $12
    cop2    NCLIP
    andi    $t6, $a1, 1
    bnez    $t6, 9f
    mfc2    $t4, $24
    beqz    $t5, 2f
    subu    $t4, $zero, $t4
2:  slti    $v0, $t4, 1
9:  jr      $ra

terrain_preamble:
    li      $t1, PREAMBLE_LOG
    sw      $a0, 0($t1)
    sw      $ra, 4($t1)
    mfc2    $t0, $2
    nop
    sw      $t0, 8($t1)
    li      $v0, 0x5EED
    li      $v1, 0x1234
    jr      $ra
