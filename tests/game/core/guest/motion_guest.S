#include "motion_guest.h"
    .section .text.start, "ax"
    .globl _start
_start:
    .word halt
    .word vsync
    .word count_to
    .word log_args
    .word echo
    .word peek_pitch
    .word peek_halves
    .word refuse

    .text
halt:
    break

refuse:
    break

vsync:
    jr      $ra

count_to:
    addiu   $sp, $sp, -16
    sw      $ra, 12($sp)
    sw      $s0, 8($sp)
    sw      $s1, 4($sp)
    move    $s0, $a0
    move    $s1, $a1
1:  jal     vsync
    addiu   $s0, $s0, 1
    bne     $s0, $s1, 1b
    move    $v0, $s0
    lw      $s1, 4($sp)
    lw      $s0, 8($sp)
    lw      $ra, 12($sp)
    addiu   $sp, $sp, 16
    jr      $ra

# Appends t0 to the log; callers keep their ra in t6.
append:
    li      $t8, GUEST_LOG
    lw      $t9, 0($t8)
    sll     $t7, $t9, 2
    addu    $t7, $t7, $t8
    sw      $t0, 4($t7)
    addiu   $t9, $t9, 1
    sw      $t9, 0($t8)
    jr      $ra

log_args:
    move    $t6, $ra
    move    $t0, $a0
    jal     append
    move    $t0, $a1
    jal     append
    move    $t0, $a2
    jal     append
    move    $t0, $a3
    jal     append
    addiu   $v0, $a0, 1
    move    $ra, $t6
    jr      $ra

echo:
    move    $v0, $a0
    jr      $ra

peek_pitch:
    move    $t6, $ra
    lw      $t0, 148($a0)
    jal     append
    lw      $t0, 156($a0)
    jal     append
    move    $ra, $t6
    jr      $ra

peek_halves:
    move    $t6, $ra
    lhu     $t0, 0($a0)
    jal     append
    lhu     $t0, 2($a0)
    jal     append
    move    $ra, $t6
    jr      $ra
