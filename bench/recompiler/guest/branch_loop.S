# Branches taken and not taken, a call and a return, forever: the counter's
# low bits decide which way each branch goes.
    .set noreorder
    .text
    .globl _start
_start:
    li      $t0, 0
    li      $s0, 0
    li      $s1, 0
loop:
    andi    $t1, $t0, 1
    beq     $t1, $zero, even
    addiu   $t0, $t0, 1
    addiu   $s0, $s0, 3
even:
    andi    $t2, $t0, 2
    bne     $t2, $zero, skip
    sltu    $t3, $s0, $s1
    jal     leaf
    nop
skip:
    bgez    $t0, loop
    addu    $s0, $s0, $t3
    j       _start
    nop
leaf:
    addu    $s1, $s1, $t0
    jr      $ra
    xor     $s2, $s2, $s1
