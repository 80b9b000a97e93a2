/* Guest stores made by several writers: loops of every width, calls and
   returns between a caller's stores and its callees', a store over compiled
   code and a device store among RAM stores. Word N of the text names
   routine N (store_writers.h). */
#include "store_writers.h"
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    .word stores_in_loop
    .word calls_between_writers
    .word rewrite_and_call
    .word halt
    .word blocks_taking_turns

/* The frame of a routine that calls others: ra kept, a0 and a1 kept in s0
   and s1 across the calls. */
    .macro enter_keeping_arguments
    addiu   $sp, $sp, -16
    sw      $ra, 0($sp)
    sw      $s0, 4($sp)
    sw      $s1, 8($sp)
    move    $s0, $a0
    move    $s1, $a1
    .endm

    .macro leave_keeping_arguments
    lw      $ra, 0($sp)
    lw      $s0, 4($sp)
    lw      $s1, 8($sp)
    jr      $ra
    addiu   $sp, $sp, 16
    .endm

    .text
/* a0 = buffer, a1 = turns: a word, a half and a byte a turn, 8 bytes on. */
stores_in_loop:
1:  sw      $a1, 0($a0)
    sh      $a1, 4($a0)
    sb      $a1, 6($a0)
    addiu   $a1, $a1, -1
    bnez    $a1, 1b
    addiu   $a0, $a0, 8
    jr      $ra
    nop

/* a0 = buffer, a1 = turns: each turn the caller stores, a leaf called by
   JAL stores, the caller stores again, a routine called by JALR calls the
   leaf and stores after it, and the timer 2 target is written; 32 bytes a
   turn, so each turn's callees overwrite the next turn's first words. */
calls_between_writers:
    enter_keeping_arguments
2:  sw      $s1, 0($s0)
    move    $a0, $s0
    jal     leaf_writer
    move    $a1, $s1
    sw      $s1, 16($s0)
    la      $t9, nested_writer
    jalr    $t9
    move    $a0, $s0
    sh      $s1, 20($s0)
    lui     $t2, 0x1F80
    sw      $s1, 0x1128($t2)
    sb      $s1, 22($s0)
    addiu   $s1, $s1, -1
    bnez    $s1, 2b
    addiu   $s0, $s0, 32
    leave_keeping_arguments

/* a0 = buffer, a1 = value: three words from 4(a0) in a loop, then a byte
   in the return's delay slot. */
leaf_writer:
    li      $t0, 3
3:  sw      $a1, 4($a0)
    addiu   $t0, $t0, -1
    bnez    $t0, 3b
    addiu   $a0, $a0, 4
    jr      $ra
    sb      $a1, 0($a0)

/* a0 = buffer: the leaf from 20(a0) on, then a byte after it returns. */
nested_writer:
    addiu   $sp, $sp, -8
    sw      $ra, 0($sp)
    move    $t1, $a0
    addiu   $a0, $a0, 20
    jal     leaf_writer
    li      $a1, 0x55
    sb      $a1, 28($t1)
    lw      $ra, 0($sp)
    jr      $ra
    addiu   $sp, $sp, 8

/* a0 = buffer, a1 = turns: stores the leaf's first word over itself
   (compiled by then from the second turn on), then calls the leaf. */
rewrite_and_call:
    enter_keeping_arguments
    la      $t3, leaf_writer
4:  lw      $t4, 0($t3)
    nop
    sw      $t4, 0($t3)
    move    $a0, $s0
    jal     leaf_writer
    move    $a1, $s1
    sw      $s1, 0($s0)
    addiu   $s1, $s1, -1
    bnez    $s1, 4b
    addiu   $s0, $s0, 8
    leave_keeping_arguments

halt:
    break
    nop

/* a0 = buffer, a1 = turns: a loop of two blocks that each store, entered
   at the second, each turn 8 bytes on; then two routines that jump into
   one shared storing tail, called in turn, so that one block stores for
   two functions. */
blocks_taking_turns:
    enter_keeping_arguments
    b       6f
    nop
5:  sw      $s1, 0($a0)
    addiu   $a0, $a0, 8
6:  sh      $s1, 4($a0)
    addiu   $a1, $a1, -1
    bnez    $a1, 5b
    nop
7:  jal     first_tail_user
    addiu   $a0, $s0, 0x400
    jal     second_tail_user
    addiu   $a0, $s0, 0x404
    addiu   $s1, $s1, -1
    bnez    $s1, 7b
    addiu   $s0, $s0, 8
    leave_keeping_arguments

/* a0 = where the shared tail stores, after a byte of its own. */
first_tail_user:
    sb      $a0, 0x100($a0)
    j       shared_tail
    nop

second_tail_user:
    sb      $a0, 0x100($a0)
    j       shared_tail
    nop

shared_tail:
    sw      $a0, 0($a0)
    jr      $ra
    nop
