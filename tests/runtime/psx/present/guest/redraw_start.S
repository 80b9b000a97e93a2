#include "redraw_guest.h"
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    .word scribble
    .word spin
    .word gpustat
    .word stores
    .word halt
    .word skipping

    .text
scribble:
    lui     $t0, 0x1234
    ori     $t0, $t0, 0x5678
    sw      $t0, 0($a0)
    sh      $t0, 6($a0)
    sb      $t0, 9($a0)
    sw      $t0, 0($a1)
    sw      $t0, 12($a1)
    mtc0    $t0, $3
    /* An identity rotation, a translation and a vertex, then RTPS. */
    li      $t1, 0x1000
    ctc2    $t1, $0
    ctc2    $zero, $1
    ctc2    $t1, $2
    ctc2    $zero, $3
    ctc2    $t1, $4
    li      $t1, 0x400
    ctc2    $t1, $7
    li      $t1, 0x200
    ctc2    $t1, $26
    li      $t1, 0x00200010
    mtc2    $t1, $0
    li      $t1, 0x80
    mtc2    $t1, $1
    nop
    .word   0x4A180001
    mfc2    $t2, $14
    sw      $t2, 4($a0)
    mult    $t0, $t0
    /* EnterCriticalSection. */
    move    $t3, $a0
    li      $a0, 1
    syscall
    move    $a0, $t3
    li      $v0, 0x77
    jr      $ra
    nop

spin:
    addiu   $t0, $t0, 1
    b       spin
    nop

gpustat:
    lui     $t0, 0x1F80
    lw      $v0, 0x1814($t0)
    jr      $ra
    nop

stores:
    sw      $a1, 0($a0)
    sw      $a3, 0($a2)
    jr      $ra
    nop

halt:
    break
    nop

skipping:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    li      $v0, 0x11
    jal     gpustat
    nop
    addiu   $v0, $v0, 0x22
    lw      $ra, 4($sp)
    addiu   $sp, $sp, 8
    jr      $ra
    nop
