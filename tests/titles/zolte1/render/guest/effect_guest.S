# The first title's particle, glow and sparkle routines as they behave on
# empty pools: the particle walk meets the pool's end record at once, every
# glow record is empty and every sparkle has outlived its life. Only v0, v1
# and k0, k1 are used, as the routines leave the others.
#include "tests/titles/zolte1/render/guest/spill.h"

    .set noreorder
    .section .text.start, "ax"
    .globl _start
# Sections start 16-byte aligned: the program is linked 8 bytes early.
    .space 8
_start:
particles:
    lui     $k0, 0x1F80
    sw      $s0, 0x00($k0)
    sw      $s1, 0x04($k0)
    sw      $s2, 0x08($k0)
    sw      $s3, 0x0C($k0)
    sw      $s4, 0x10($k0)
    sw      $s5, 0x14($k0)
    sw      $s6, 0x18($k0)
    sw      $s7, 0x1C($k0)
    sw      $gp, 0x20($k0)
    sw      $sp, 0x24($k0)
    sw      $fp, 0x28($k0)
    sw      $ra, 0x2C($k0)
    lui     $k0, 0x8007
    lw      $k1, 0x6DD0($k0)
    nop
    ctc2    $k1, $0
    lw      $k1, 0x6DD4($k0)
    nop
    ctc2    $k1, $1
    lw      $k1, 0x6DD8($k0)
    nop
    ctc2    $k1, $2
    lw      $k1, 0x6DDC($k0)
    nop
    ctc2    $k1, $3
    lw      $k1, 0x6DE0($k0)
    nop
    ctc2    $k1, $4
    ctc2    $zero, $5
    ctc2    $zero, $6
    ctc2    $zero, $7
    ctc2    $zero, $28
    li      $k1, 256
    jr      $ra
    ctc2    $k1, $27

# The glow routine's entry lies 0xD2C bytes further on.
    .org 8 + 0xD2C
glows:
    lui     $v0, 0x8007
    spill_borrowed
    lw      $v1, 0x6DD0($v0)
    nop
    ctc2    $v1, $0
    lw      $v1, 0x6DD4($v0)
    nop
    ctc2    $v1, $1
    lw      $v1, 0x6DD8($v0)
    nop
    ctc2    $v1, $2
    lw      $v1, 0x6DDC($v0)
    nop
    ctc2    $v1, $3
    lw      $v1, 0x6DE0($v0)
    nop
    ctc2    $v1, $4
    ctc2    $zero, $5
    ctc2    $zero, $6
    ctc2    $zero, $7
    lw      $v1, 0x6E00($v0)
    lw      $v0, 0x6DFC($v0)
    jr      $ra
    nop

# The sparkle routine's entry lies 0x3D0 bytes after the glow routine's.
    .org 8 + 0xD2C + 0x3D0
sparkles:
    lui     $k0, 0x8007
    lw      $k1, 0x6DD0($k0)
    nop
    ctc2    $k1, $0
    ctc2    $k1, $8
    lw      $k1, 0x6DD4($k0)
    nop
    ctc2    $k1, $1
    ctc2    $k1, $9
    move    $v0, $k1
    lw      $k1, 0x6DD8($k0)
    nop
    ctc2    $k1, $2
    ctc2    $k1, $10
    move    $v1, $k1
    lw      $k1, 0x6DDC($k0)
    nop
    ctc2    $k1, $3
    ctc2    $k1, $11
    lw      $k1, 0x6DE0($k0)
    nop
    ctc2    $k1, $4
    ctc2    $k1, $12
    ctc2    $zero, $5
    ctc2    $zero, $6
    ctc2    $zero, $7
    ctc2    $zero, $28
    li      $k1, 256
    ctc2    $k1, $27
# Each sparkle's life runs out: v1 its life left, v0 its spin, life 0.
    .irp record, 0x7108, 0x7120, 0x7138, 0x7150, 0x7168, 0x7180, 0x7198, 0x71B0
    lw      $v0, \record + 12($k0)
    nop
    andi    $v1, $v0, 0xFF
    subu    $v1, $v1, $a0
    sra     $v0, $v0, 24
    sb      $zero, \record + 12($k0)
    .endr
    jr      $ra
    nop
