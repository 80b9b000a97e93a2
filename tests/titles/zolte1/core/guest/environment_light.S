# The first title's environment light routine as its guest code does it, at
# its own address, for checking the native that replaces it. It keeps its
# registers and the outer loop's counters in a 64-byte frame; k0 and k1,
# which the checker leaves out, carry scratch values.
    .set noreorder
    .set noat
    .section .text.start, "ax"
    .globl _start
_start:
    jr      $ra
    nop

# A key set word into its three values: X0 = base, X1 and X2 = base plus
# the signed 9-bit deltas.
#define X0 $s4
#define X1 $s6
#define X2 $fp
.macro UNPACK base, offset
    lw      $k0, \offset(\base)
    nop
    andi    X0, $k0, 0x3FFF
    sll     X1, $k0, 9
    sra     X1, X1, 23
    addu    X1, X1, X0
    sra     X2, $k0, 23
    addu    X2, X2, X0
.endm

# (X0, X1, X2) from position k = s5 on, cyclically.
.macro ROTATE
    beqz    $s5, 2f
    li      $k0, 1
    beq     $s5, $k0, 1f
    nop
    move    $k0, X2
    move    X2, X1
    move    X1, X0
    b       2f
    move    X0, $k0
1:  move    $k0, X0
    move    X0, X1
    move    X1, X2
    move    X2, $k0
2:
.endm

.macro PACKMAIN
    andi    $gp, X0, 0x3FFF
    subu    $k0, X1, X0
    andi    $k0, $k0, 0x1FF
    sll     $k0, $k0, 14
    addu    $gp, $gp, $k0
    subu    $k0, X2, X0
    sll     $k0, $k0, 23
    addu    $gp, $gp, $k0
.endm

.macro PACKTHIRD mask
    andi    $gp, X0, 0x3FFF
    subu    $k0, X1, X0
    andi    $k0, $k0, \mask
    sll     $k0, $k0, 16
    addu    $gp, $gp, $k0
    subu    $k0, X2, X0
    sll     $k0, $k0, 24
    addu    $gp, $gp, $k0
.endm

# Word `offset` of key sets A (s0) and B (s1) blended by 16w (s7): MAC1-3.
.macro BLENDWORD offset
    UNPACK  $s0, \offset
    li      $k1, 4096
    subu    $k1, $k1, $s7
    mtc2    $k1, $8
    mtc2    X0, $9
    mtc2    X1, $10
    mtc2    X2, $11
    nop
    nop
    cop2    0x190003D
    UNPACK  $s1, \offset
    mtc2    $s7, $8
    mtc2    X0, $9
    mtc2    X1, $10
    mtc2    X2, $11
    nop
    nop
    cop2    0x1A0003E
    mfc2    X0, $25
    mfc2    X1, $26
    mfc2    X2, $27
    nop
.endm

.macro RUN value, first, count
    addiu   $k1, $v0, \first
    li      $gp, \count
1:  sb      \value, 0($k1)
    addiu   $gp, $gp, -1
    bnez    $gp, 1b
    addiu   $k1, $k1, 4
.endm

# The address of step `index` of node s4 into fp: byte chains (s0 set) from
# node+8 in 4-byte steps, record chains from node+12 in 8-byte steps.
.macro STEPADDR index
    bnez    $s0, 1f
    sll     $fp, \index, 2
    sll     $fp, \index, 3
    addiu   $fp, $fp, 4
1:  addiu   $fp, $fp, 8
    addu    $fp, $fp, $s4
.endm

# propagate_environment_light(elapsed)
    .org 0x8002A6FC - 0x80010000
    addiu   $sp, $sp, -64
    sw      $s0, 16($sp)
    sw      $s1, 20($sp)
    sw      $s2, 24($sp)
    sw      $s3, 28($sp)
    sw      $s4, 32($sp)
    sw      $s5, 36($sp)
    sw      $s6, 40($sp)
    sw      $s7, 44($sp)
    sw      $fp, 48($sp)
    sw      $gp, 52($sp)
    sw      $ra, 56($sp)
    li      $s1, 1
# List s1: its count word and node array.
10: li      $k0, 7
    beq     $s1, $k0, 1f
    lui     $k1, 0x8008
    sll     $k0, $s1, 3
    addu    $k1, $k1, $k0
    b       2f
    addiu   $k1, $k1, -0x7AA8
1:  addiu   $k1, $k1, -0x7A60
2:  lw      $s2, 0($k1)
    lw      $s3, 4($k1)
    move    $s5, $zero
    slti    $s0, $s1, 3
# Node s5 of the list.
11: slt     $k0, $s5, $s2
    beqz    $k0, 19f
    sll     $k0, $s5, 2
    addu    $k0, $k0, $s3
    lw      $s4, 0($k0)
    nop
    lbu     $v0, 3($s4)
    lbu     $k0, 1($s4)
    nop
    andi    $k1, $k0, 2
    beqz    $k1, 1f
    nop
    b       18f
    li      $v1, 2
1:  slt     $k1, $a0, $v0
    beqz    $k1, 12f
    nop
    subu    $v0, $v0, $a0
    sb      $v0, 3($s4)
    b       18f
    move    $v1, $zero
# Advance along the chain: s6 the excess, s7 the value sum, ra the step
# index, fp the step, gp its flags.
12: subu    $s6, $a0, $v0
    move    $s7, $zero
    lbu     $ra, 2($s4)
    andi    $k0, $k0, 1
    STEPADDR $ra
    addu    $fp, $fp, $k0
    bnez    $s0, 1f
    lbu     $ra, 1($fp)
    lbu     $ra, 2($fp)
1:  nop
13: STEPADDR $ra
    lbu     $gp, 0($fp)
    nop
    bnez    $s0, 1f
    nop
    sb      $gp, 1($s4)
    lbu     $v0, 1($fp)
    b       2f
    nop
1:  andi    $k0, $gp, 3
    sb      $k0, 1($s4)
    srl     $v0, $gp, 2
    lb      $k0, 3($fp)
    nop
    addu    $s7, $s7, $k0
2:  andi    $k0, $gp, 2
    bnez    $k0, 14f
    nop
    slt     $k0, $s6, $v0
    beqz    $k0, 3f
    nop
    b       14f
    subu    $v0, $v0, $s6
3:  subu    $s6, $s6, $v0
    andi    $k0, $gp, 1
    addu    $k0, $fp, $k0
    bnez    $s0, 4f
    lbu     $ra, 1($k0)
    lbu     $ra, 2($k0)
4:  b       13b
    nop
14: sb      $v0, 3($s4)
    sb      $ra, 2($s4)
    move    $v1, $ra
    li      $k0, 1
    beq     $s1, $k0, 20f
    li      $k0, 2
    beq     $s1, $k0, 21f
    li      $k0, 7
    beq     $s1, $k0, 30f
    nop
# Object tag.
    lhu     $k0, 4($s4)
    lui     $gp, 0x8008
    lw      $gp, -0x7A58($gp)
    sll     $k0, $k0, 2
    addu    $v0, $gp, $k0
    lw      $k0, 0($v0)
    nop
    addu    $k0, $k0, $s1
    b       18f
    sb      $s5, 21($k0)
# Texture slot copy.
20: lbu     $k0, 3($fp)
    lw      $k1, 4($s4)
    lui     $gp, 0x8008
    lw      $gp, -0x7A40($gp)
    sll     $s6, $k0, 4
    addu    $s6, $gp, $s6
    sll     $s7, $k1, 4
    addu    $s7, $gp, $s7
    lw      $gp, 0($s6)
    nop
    sw      $gp, 0($s7)
    lw      $gp, 4($s6)
    nop
    sw      $gp, 4($s7)
    lw      $gp, 8($s6)
    nop
    sw      $gp, 8($s7)
    lw      $gp, 12($s6)
    nop
    sw      $gp, 12($s7)
    li      $gp, 168
    mult    $k0, $gp
    mflo    $s6
    mult    $k1, $gp
    mflo    $s7
    lui     $gp, 0x8008
    lw      $gp, -0x7A3C($gp)
    nop
    addu    $s6, $gp, $s6
    addu    $s7, $gp, $s7
    li      $k0, 42
1:  lw      $gp, 0($s6)
    addiu   $s6, $s6, 4
    sw      $gp, 0($s7)
    addiu   $k0, $k0, -1
    bnez    $k0, 1b
    addiu   $s7, $s7, 4
    move    $v0, $s7
    b       18f
    move    $v1, $s6
# Texture scroll.
21: lhu     $k1, 4($s4)
    lhu     $k0, 6($s4)
    nop
    addu    $k0, $k0, $s7
    andi    $k0, $k0, 0x7F
    sh      $k0, 6($s4)
    move    $v1, $k0
    srl     $s6, $k0, 2
    srl     $s7, $k0, 1
    lui     $gp, 0x8008
    lw      $gp, -0x7A40($gp)
    sll     $k0, $k1, 4
    addu    $gp, $gp, $k0
    sb      $s6, 1($gp)
    sb      $s6, 5($gp)
    sb      $s6, 9($gp)
    sb      $s6, 13($gp)
    li      $gp, 168
    mult    $k1, $gp
    mflo    $k0
    lui     $gp, 0x8008
    lw      $gp, -0x7A3C($gp)
    nop
    addu    $v0, $gp, $k0
    sb      $s6, 1($v0)
    sb      $s6, 5($v0)
    RUN     $s7, 9, 4
    xori    $s6, $s7, 0x20
    RUN     $s6, 25, 4
    RUN     $s7, 41, 8
    addiu   $k0, $s7, 16
    andi    $k0, $k0, 0x3F
    RUN     $k0, 73, 8
    RUN     $s6, 105, 8
    addiu   $k0, $s7, 48
    andi    $k0, $k0, 0x3F
    RUN     $k0, 137, 8
    b       18f
    nop
# Vertex blend: s0 key set A, s1 key set B, s2 the destination, s3 the
# entries left, s7 16w, s5 the start position; the list's counters wait
# in the frame.
30: sw      $s2, 0($sp)
    sw      $s3, 4($sp)
    sw      $s5, 8($sp)
    lw      $k0, 4($fp)
    lw      $k1, 4($s4)
    nop
    andi    $s7, $k0, 0xFF
    sll     $s7, $s7, 4
    andi    $s3, $k1, 0xFFFF
    sll     $gp, $s3, 3
    sll     $ra, $s3, 2
    addu    $gp, $gp, $ra
    lw      $ra, 8($s4)
    nop
    addu    $ra, $s4, $ra
    srl     $s0, $k0, 16
    andi    $s0, $s0, 0xFF
    mult    $s0, $gp
    mflo    $s1
    addu    $s1, $ra, $s1
    srl     $s0, $k0, 8
    andi    $s0, $s0, 0xFF
    mult    $s0, $gp
    mflo    $s0
    addu    $s0, $ra, $s0
    srl     $k1, $k1, 16
    sll     $k0, $k1, 3
    sll     $k1, $k1, 2
    addu    $k1, $k0, $k1
    lui     $k0, 0x8008
    lw      $k0, -0x7A2C($k0)
    nop
    lw      $k0, 16($k0)
    nop
    addu    $s2, $k0, $k1
    beqz    $s7, 40f
    nop
31: beqz    $s3, 39f
    nop
    BLENDWORD 8
    srl     X0, X0, 12
    srl     X1, X1, 12
    srl     X2, X2, 12
    sltu    $k0, X1, X0
    bnez    $k0, 1f
    sltu    $k0, X2, X0
    bnez    $k0, 1f
    nop
    b       2f
    li      $s5, 0
1:  sltu    $k0, X2, X1
    beqz    $k0, 2f
    li      $s5, 1
    li      $s5, 2
2:  BLENDWORD 0
    sra     X0, X0, 12
    sra     X1, X1, 12
    sra     X2, X2, 12
    lui     $k1, 0x1F80
    sw      X0, 0($k1)
    sw      X1, 4($k1)
    sw      X2, 8($k1)
    ROTATE
    PACKMAIN
    sw      $gp, 0($s2)
    BLENDWORD 4
    sra     X0, X0, 12
    sra     X1, X1, 12
    sra     X2, X2, 12
    lui     $k1, 0x1F80
    sw      X0, 12($k1)
    sw      X1, 16($k1)
    sw      X2, 20($k1)
    ROTATE
    PACKMAIN
    sw      $gp, 4($s2)
    BLENDWORD 8
    srl     X0, X0, 12
    srl     X1, X1, 12
    srl     X2, X2, 12
    ROTATE
    PACKTHIRD 0xFF
    sw      $gp, 8($s2)
    addiu   $s0, $s0, 12
    addiu   $s1, $s1, 12
    addiu   $s2, $s2, 12
    b       31b
    addiu   $s3, $s3, -1
39: move    $v0, $s0
    b       49f
    move    $v1, $s1
# Weight 0: a copy of key set A.
40: sll     $v1, $s3, 2
41: beqz    $s3, 48f
    nop
    UNPACK  $s0, 8
    subu    $gp, X1, X0
    subu    $ra, X2, X0
    bltz    $gp, 42f
    nop
    bltz    $ra, 42f
    nop
    lw      $k0, 0($s0)
    nop
    sw      $k0, 0($s2)
    lw      $k0, 4($s0)
    nop
    sw      $k0, 4($s2)
    PACKTHIRD 0x1FF
    b       43f
    sw      $gp, 8($s2)
42: slt     $k0, $ra, $gp
    beqz    $k0, 1f
    li      $s5, 1
    li      $s5, 2
1:  subu    $v1, $ra, $gp
    UNPACK  $s0, 0
    ROTATE
    PACKMAIN
    sw      $gp, 0($s2)
    UNPACK  $s0, 4
    ROTATE
    PACKMAIN
    sw      $gp, 4($s2)
    UNPACK  $s0, 8
    ROTATE
    PACKTHIRD 0x1FF
    sw      $gp, 8($s2)
43: addiu   $s0, $s0, 12
    addiu   $s2, $s2, 12
    b       41b
    addiu   $s3, $s3, -1
48: move    $v0, $s0
49: lw      $s2, 0($sp)
    lw      $s3, 4($sp)
    lw      $s5, 8($sp)
    li      $s1, 7
    move    $s0, $zero
18: b       11b
    addiu   $s5, $s5, 1
19: addiu   $s1, $s1, 1
    slti    $k0, $s1, 8
    bnez    $k0, 10b
    nop
    mfhi    $k0
    lw      $ra, 56($sp)
    lw      $s0, 16($sp)
    lw      $s1, 20($sp)
    lw      $s2, 24($sp)
    lw      $s3, 28($sp)
    lw      $s4, 32($sp)
    lw      $s5, 36($sp)
    lw      $s6, 40($sp)
    lw      $s7, 44($sp)
    lw      $fp, 48($sp)
    lw      $gp, 52($sp)
    jr      $ra
    addiu   $sp, $sp, 64
