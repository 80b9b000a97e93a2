# Routines the native contract checker is tried on: one with a frame, a
# guest sub-call, a GTE write, a store and a constant leftover.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    .word contract_routine
    .word contract_callee
    .word contract_call_site

    .text
# contract_routine(dst, x, y): *dst = x + y; returns x + y + 1.
contract_routine:
    addiu   $sp, $sp, -24
    sw      $ra, 20($sp)
    sw      $s0, 16($sp)
    move    $s0, $a0
    mtc2    $a1, $9
    move    $a0, $a1
contract_call_site:
    jal     contract_callee
    move    $a1, $a2
    sw      $v0, 0($s0)
    lui     $t0, 0x8007
    addiu   $v0, $v0, 1
    lw      $ra, 20($sp)
    lw      $s0, 16($sp)
    jr      $ra
    addiu   $sp, $sp, 24

contract_callee:
    jr      $ra
    addu    $v0, $a0, $a1
