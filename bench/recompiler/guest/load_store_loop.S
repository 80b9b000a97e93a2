# Loads and stores of every width over a 4 KiB buffer forever: eleven
# instructions and a delay slot a turn, five of them memory accesses.
    .set noreorder
    .text
    .globl _start
_start:
    li      $s0, 0x80100000
    li      $s1, 0
loop:
    andi    $t9, $s1, 0xFF0
    addu    $t8, $s0, $t9
    lw      $t0, 0($t8)
    lw      $t1, 4($t8)
    addu    $t0, $t0, $t1
    sw      $t0, 8($t8)
    lh      $t2, 2($t8)
    sb      $t2, 12($t8)
    lbu     $t3, 12($t8)
    addiu   $s1, $s1, 16
    bgez    $s1, loop
    nop
    j       _start
    nop
