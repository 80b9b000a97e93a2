# Instructions for coprocessors that may not be used and words the R3000A
# does not define, each caught by the program's own exception handler. For every exception the handler appends
# CAUSE, EPC and Status to the table at RESULTS and resumes after the
# instruction (after the whole jump for one in a delay slot). At the end,
# RESULTS + 0x300 holds the number of exceptions and the geometry register
# that a refused move left alone. See coprocessor_traps.h for the cases.
#include "coprocessor_traps.h"

    .set noreorder
    .set noat
    .text
    .globl _start
_start:
    # j handler; nop at the exception vector.
    lui     $t0, 0x8000
    la      $t1, handler
    sll     $t1, $t1, 4
    srl     $t1, $t1, 6
    lui     $t2, 0x0800
    or      $t1, $t1, $t2
    sw      $t1, 0x80($t0)
    sw      $zero, 0x84($t0)
    li      $s0, RESULTS
    move    $s1, $zero
    li      $s2, RESULTS + 0x200    # a word only a refused store would change
    li      $t3, 0x1234
    li      $t4, 0x5678
    li      $t7, STATUS_PLAIN
    lui     $t8, 0x4000
    or      $t8, $t8, $t7           # the same with the geometry coprocessor on

    mtc0    $t7, $12
    nop
    .word   WORD_LWC0
    mtc0    $t8, $12
    nop
    .word   WORD_SWC0
    mtc2    $t3, $9                 # allowed: IR1 = 0x1234
    mtc0    $t7, $12
    nop
    .word   WORD_MTC2
    .word   WORD_RTPS
    .word   WORD_LWC2
    .word   WORD_SWC2
    j       1f
    .word   WORD_MFC2_SLOT
1:  bne     $t3, $zero, 2f
    .word   WORD_CFC2_SLOT
2:  beq     $t3, $zero, 3f
    .word   WORD_LWC2_SLOT
3:  .word   WORD_MFC2_ZERO
    .word   WORD_COP1
    .word   WORD_COP3
    .word   WORD_OP19
    .word   WORD_OP1B
    .word   WORD_OP1C
    .word   WORD_OP27
    .word   WORD_OP3C
    .word   WORD_OP3F
    .word   WORD_SPECIAL05
    .word   WORD_SPECIAL3F
    j       5f
    .word   WORD_OP1D_SLOT
5:  bne     $t3, $zero, 6f
    .word   WORD_OP1A_SLOT
6:  beq     $t3, $zero, 7f
    .word   WORD_SPECIAL28_SLOT
7:  mtc0    $t8, $12
    nop
    mfc2    $t5, $9
    nop
    sw      $s1, 0x100($s2)
    sw      $t5, 0x104($s2)
    lui     $t9, 0x1000
    or      $t9, $t9, $t7           # coprocessor 0 enabled
    mtc0    $t9, $12
    nop
    .word   WORD_LWC0_ON
    .word   WORD_SWC0_ON
    break
    nop

handler:
    mfc0    $k0, $13
    mfc0    $k1, $14
    sw      $k0, 0($s0)
    sw      $k1, 4($s0)
    mfc0    $k0, $12
    nop
    sw      $k0, 8($s0)
    addiu   $s0, $s0, 12
    addiu   $s1, $s1, 1
    mfc0    $k0, $13
    nop
    bgez    $k0, 4f
    addiu   $k1, $k1, 4
    addiu   $k1, $k1, 4
4:  jr      $k1
    rfe
