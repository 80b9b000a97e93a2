# The two object emitter routines as they behave on an empty draw list:
# spill the borrowed registers, copy the fog switch into ZSF3, answer the
# primitive cursor in v0 and leave v1 as it came.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
# Sections start 16-byte aligned: the program is linked 8 bytes early.
    .space 8
_start:
regular_emitter:
    lui     $v0, 0x8007
    sw      $s0, 0x7DD8($v0)
    sw      $s1, 0x7DDC($v0)
    sw      $s2, 0x7DE0($v0)
    sw      $s3, 0x7DE4($v0)
    sw      $s4, 0x7DE8($v0)
    sw      $s5, 0x7DEC($v0)
    sw      $s6, 0x7DF0($v0)
    sw      $s7, 0x7DF4($v0)
    sw      $gp, 0x7DF8($v0)
    sw      $sp, 0x7DFC($v0)
    sw      $fp, 0x7E00($v0)
    sw      $ra, 0x7E04($v0)
    lw      $v0, 0x591C($v0)
    nop
    ctc2    $v0, $29
    lui     $v0, 0x8007
    jr      $ra
    lw      $v0, 0x57B0($v0)

# The lit routine's entry lies 0x179C bytes further on.
    .org 8 + 0x179C
lit_emitter:
    b       regular_emitter
    nop
