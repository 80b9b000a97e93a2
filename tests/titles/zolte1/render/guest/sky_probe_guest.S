# Stands at the sky routine's address and notes how it was called: a0, a1,
# a2 and ra at 0x80100000 on; answers fixed words in v0 and v1.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
    .space 8
_start:
    lui     $t0, 0x8010
    sw      $a0, 0($t0)
    sw      $a1, 4($t0)
    sw      $a2, 8($t0)
    sw      $ra, 12($t0)
    li      $v0, 0x5111
    jr      $ra
    li      $v1, 0x5222
