# The sprite queue routine as it behaves on an empty queue: spill the
# borrowed registers, copy the camera into the scratchpad, load the white
# light colour matrix from the three light intensities, walk no record,
# store the near list's cursor back, answer the camera x in v0 and the
# address of the intensities in v1. Only v0, v1, k0 and k1 are used, as the
# native leaves every other register alone.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
# Sections start 16-byte aligned: the program is linked 12 bytes early.
    .space 12
_start:
    lui     $k1, 0x8007
    sw      $s0, 0x7DD8($k1)
    sw      $s1, 0x7DDC($k1)
    sw      $s2, 0x7DE0($k1)
    sw      $s3, 0x7DE4($k1)
    sw      $s4, 0x7DE8($k1)
    sw      $s5, 0x7DEC($k1)
    sw      $s6, 0x7DF0($k1)
    sw      $s7, 0x7DF4($k1)
    sw      $gp, 0x7DF8($k1)
    sw      $sp, 0x7DFC($k1)
    sw      $fp, 0x7E00($k1)
    sw      $ra, 0x7E04($k1)
    lw      $k0, 0x5F00($k1)
    lui     $v1, 0x1F80
    lw      $v0, 0x6DF8($k1)
    nop
    sw      $v0, 0x3E0($v1)
    lw      $v0, 0x6DFC($k1)
    nop
    sw      $v0, 0x3E4($v1)
    lw      $v0, 0x6E00($k1)
    nop
    sw      $v0, 0x3E8($v1)
    lw      $v0, 0x6DD0($k1)
    nop
    sw      $v0, 0x3EC($v1)
    lw      $v0, 0x6DD4($k1)
    nop
    sw      $v0, 0x3F0($v1)
    lw      $v0, 0x6DD8($k1)
    nop
    sw      $v0, 0x3F4($v1)
    lw      $v0, 0x6DDC($k1)
    nop
    sw      $v0, 0x3F8($v1)
    lw      $v0, 0x6DE0($k1)
    nop
    sw      $v0, 0x3FC($v1)
# Each row (A, D, G): 16 = A | D << 16, 17 = G | A << 16, 18 = D | G << 16,
# 19 = A | D << 16, 20 = G.
    lhu     $v0, 0x70C8($k1)
    lhu     $v1, 0x70CC($k1)
    nop
    sll     $v1, $v1, 16
    or      $v0, $v0, $v1
    ctc2    $v0, $16
    ctc2    $v0, $19
    lhu     $v0, 0x70D0($k1)
    lhu     $v1, 0x70C8($k1)
    nop
    sll     $v1, $v1, 16
    or      $v0, $v0, $v1
    ctc2    $v0, $17
    lhu     $v0, 0x70CC($k1)
    lhu     $v1, 0x70D0($k1)
    nop
    sll     $v1, $v1, 16
    or      $v0, $v0, $v1
    ctc2    $v0, $18
    lhu     $v0, 0x70D0($k1)
    nop
    ctc2    $v0, $20
    lui     $v1, 0x8007
    addiu   $v1, $v1, 0x70C8
    lw      $v0, 0x20F4($k1)
    nop
walk:
    bnez    $v0, walk
    nop
    sw      $k0, 0x5F00($k1)
    jr      $ra
    lw      $v0, 0x6DF8($k1)
