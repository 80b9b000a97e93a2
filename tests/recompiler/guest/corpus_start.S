# Gives the corpus a stack and its result area, then stops.
    .text
    .globl _start
_start:
    li      $sp, 0x801FFF00
    li      $a0, 0x80030000
    jal     corpus
    break
