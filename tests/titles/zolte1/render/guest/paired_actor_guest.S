# The player model routine as it behaves up to its culling of the centre:
# spill the borrowed registers, stage the three parts, blend the part offsets
# on the GTE when part 0 blends, place the centre and, when it lies outside
# the fixed frustum, answer its view y and z in v0 and v1. A centre inside
# returns the same way here: drawing is left to the native.
# Only v0, v1 and the spilled registers are used, so that every other
# register ends as it came.
#include "tests/titles/zolte1/render/guest/spill.h"

    .set reorder
    .set noat
    .section .text.start, "ax"
    .globl _start
# Sections start 16-byte aligned: the program is linked 4 bytes early.
    .space 4

.macro LOADB dst, addr
    li      \dst, \addr
    lbu     \dst, 0(\dst)
.endm

.macro LOADW dst, addr
    li      \dst, \addr
    lw      \dst, 0(\dst)
.endm

# Animation header in s3, frame word in s4, frame data in s5.
.macro FRAME slot
    LOADB   $s0, 0x80078A70 + \slot
    LOADW   $s3, 0x80076378
    sll     $s0, $s0, 2
    addu    $s3, $s3, $s0
    lw      $s3, 0x38($s3)
    LOADB   $s0, 0x80078A76 + \slot
    sll     $s0, $s0, 2
    addu    $s4, $s3, $s0
    lw      $s4, 0x24($s4)
    sll     $s5, $s4, 1
    li      $s6, 0x3FFFFE
    and     $s5, $s5, $s6
.endm

# Part p's word, byte and halfword stream addresses to s1 + off.
.macro STREAMS p, off
    lw      $s6, 0x10($s3)
    addiu   $s7, $s5, 0x18
    lw      $s0, 8($s5)
.if \p == 0
    sw      $s6, \off($s1)
    srl     $s0, $s0, 20
    addu    $s0, $s7, $s0
    sw      $s0, \off + 4($s1)
    sw      $s7, \off + 8($s1)
.else
    lbu     $v0, 8 + \p - 1($s3)
    sll     $v0, $v0, 2
    addu    $s6, $s6, $v0
    sw      $s6, \off($s1)
.if \p == 1
    srl     $s0, $s0, 10
.endif
    andi    $s0, $s0, 0x3FF
    addu    $s0, $s7, $s0
    sw      $s0, \off + 4($s1)
    lw      $s0, 0xC($s5)
.if \p == 1
    srl     $s0, $s0, 16
.else
    andi    $s0, $s0, 0xFFFF
.endif
    addu    $s0, $s7, $s0
    sw      $s0, \off + 8($s1)
.endif
.endm

.macro STAGE p
    li      $s1, 0x800715F4 + 68 * \p
    LOADB   $s2, 0x80078A7C + \p
    FRAME   2 * \p
    lbu     $fp, 8 + \p($s3)
    STREAMS \p, 36
    sll     $gp, $fp, 16
    srl     $s0, $s4, \p + 9
    andi    $s0, $s0, 0x1000
    addu    $gp, $gp, $s0
    sll     $s0, $s2, 8
    addu    $gp, $gp, $s0
    beqz    $s2, 1f
    FRAME   2 * \p + 1
    STREAMS \p, 52
    srl     $s0, $s4, \p + 8
    andi    $s0, $s0, 0x2000
    addu    $gp, $gp, $s0
1:
    sw      $gp, 0($s1)
.endm

# The packed word in \w: a to the first register named, b, c.
.macro UNPACK w, ra_, rb, rc
    sra     \ra_, \w, 21
    sll     \rb, \w, 11
    sra     \rb, \rb, 21
    sll     \rc, \w, 22
    sra     \rc, \rc, 21
.endm

.macro BLEND cur, next
    UNPACK  \cur, $s0, $s6, $s7
    mtc2    $s0, $9
    mtc2    $s6, $10
    mtc2    $s7, $11
    UNPACK  \next, $s0, $s6, $s7
    ctc2    $s0, $21
    ctc2    $s6, $22
    ctc2    $s7, $23
    nop
    cop2    0x0980011
.endm

_start:
paired_actor:
    lui     $v0, 0x8007
    spill_borrowed

    STAGE   0
    STAGE   1
    STAGE   2
    li      $s0, 0x800716C0
    sw      $zero, 0($s0)

    LOADB   $s0, 0x80078A7C
    beqz    $s0, placed
    sll     $s0, $s0, 8
    mtc2    $s0, $8
    FRAME   0
    lw      $s1, 0x10($s5)
    lw      $s2, 0x14($s5)
    FRAME   1
    lw      $fp, 0x10($s5)
    lw      $gp, 0x14($s5)
    BLEND   $s1, $fp
    BLEND   $s2, $gp

placed:
    li      $s6, 0x80076DD0
    lw      $s0, 0($s6)
    ctc2    $s0, $0
    lw      $s0, 4($s6)
    ctc2    $s0, $1
    lw      $s0, 8($s6)
    ctc2    $s0, $2
    lw      $s0, 12($s6)
    ctc2    $s0, $3
    lw      $s0, 16($s6)
    ctc2    $s0, $4
    ctc2    $zero, $5
    ctc2    $zero, $6
    ctc2    $zero, $7
    li      $s6, 0x80078A58
    lw      $s0, 0($s6)
    lw      $s1, 4($s6)
    lw      $s2, 8($s6)
    li      $s7, 0x80076DF8
    lw      $s3, 0($s7)
    lw      $s4, 4($s7)
    lw      $s5, 8($s7)
    subu    $v0, $s0, $s3
    mtc2    $v0, $11
    subu    $v0, $s4, $s1
    mtc2    $v0, $9
    subu    $v0, $s5, $s2
    mtc2    $v0, $10
    nop
    cop2    0x049E012
    mfc2    $s0, $25
    mfc2    $v0, $26
    mfc2    $v1, $27
    nop

    # Outside the square frustum: beyond 0x4000 deep or beyond z + 2048 to
    # either side.
    addiu   $s1, $v1, -0x4000
    bgez    $s1, done
    addiu   $s2, $v1, 2048
    subu    $s1, $s2, $s0
    blez    $s1, done
    addu    $s1, $s0, $s2
    blez    $s1, done
    subu    $s1, $s2, $v0
    blez    $s1, done
    addu    $s1, $v0, $s2
    blez    $s1, done

done:
    li      $s0, 0x80077DD8
    lw      $ra, 0x2C($s0)
    lw      $fp, 0x28($s0)
    lw      $sp, 0x24($s0)
    lw      $gp, 0x20($s0)
    lw      $s7, 0x1C($s0)
    lw      $s6, 0x18($s0)
    lw      $s5, 0x14($s0)
    lw      $s4, 0x10($s0)
    lw      $s3, 0x0C($s0)
    lw      $s2, 0x08($s0)
    lw      $s1, 0x04($s0)
    lw      $s0, 0x00($s0)
    jr      $ra
