# Stores of every width over a 4 KiB buffer forever, as code filling
# tables and stack frames does: thirteen instructions a turn, eight of them
# stores.
    .set noreorder
    .text
    .globl _start
_start:
    li      $s0, 0x80100000
    li      $s1, 0
loop:
    andi    $t9, $s1, 0xFC0
    addu    $t8, $s0, $t9
    sw      $s1, 0($t8)
    sw      $s1, 4($t8)
    sh      $s1, 8($t8)
    sb      $s1, 10($t8)
    sw      $t9, 12($t8)
    sw      $t8, 16($t8)
    sh      $t9, 20($t8)
    sw      $s1, 24($t8)
    addiu   $s1, $s1, 4
    bgez    $s1, loop
    nop
    j       _start
    nop
