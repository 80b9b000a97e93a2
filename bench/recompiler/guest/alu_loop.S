# Register arithmetic forever: ten instructions and a delay slot a turn.
    .set noreorder
    .text
    .globl _start
_start:
    li      $t0, 0
    li      $t1, 1
    li      $t2, 0x12345
    li      $t7, 1
loop:
    addu    $t0, $t0, $t1
    xor     $t2, $t2, $t0
    sll     $t3, $t2, 3
    srl     $t4, $t2, 5
    or      $t3, $t3, $t4
    subu    $t1, $t3, $t0
    slt     $t5, $t1, $t0
    and     $t6, $t5, $t2
    addiu   $t7, $t7, 2
    bne     $t7, $zero, loop
    nop
    j       _start
    nop
