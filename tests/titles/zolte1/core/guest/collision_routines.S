# The first title's collision routines as its guest
# code does them, at their own addresses, for checking the natives that
# replace them. Scratch values the natives need not leave go through k0
# and k1, which the checker leaves out.
    .set noreorder
    .set noat
    .section .text.start, "ax"
    .globl _start
_start:
    jr      $ra
    nop

# The angle of (p, q) in 256ths of a turn into out; a2 = numerator * 32,
# a3 = the quadrant's base.
.macro QUADRANT p, q, out
    slt     $k0, \q, \p
    addu    $k1, \q, \p
    bnez    $k0, 1f
    nop
    bltz    $k1, 2f
    nop
    li      $a3, 0
    sll     $a2, \p, 5
    b       5f
    move    $k1, \q
2:  li      $a3, 192
    sll     $a2, \q, 5
    b       5f
    subu    $k1, $zero, \p
1:  bltz    $k1, 3f
    nop
    li      $a3, 64
    sll     $a2, \q, 5
    b       5f
    subu    $k1, $zero, \p
3:  li      $a3, 128
    sll     $a2, \p, 5
    move    $k1, \q
5:  div     $zero, $a2, $k1
    mflo    \out
    mfhi    $k0
    addu    \out, \out, $a3
.endm

# mobile_collision_walk(position, radius, flags word, marks; skip, mode).
# While it runs: s0-s2 the probe, s3 the object, s4 and s5 the horizontal
# and whole squares of its separation, sp the primitive, ra its header word,
# fp the last object hit; a primitive's separation is (v1 or d.x, v0, s6),
# its square s7 and the square of its reach k1. The skip object and the
# mode are read again from the caller's stack through the saved sp.
    .org 0x8004E3C8 - 0x80010000
    lui     $k0, 0x8007
    sw      $s0, 0x7DD8($k0)
    sw      $s1, 0x7DDC($k0)
    sw      $s2, 0x7DE0($k0)
    sw      $s3, 0x7DE4($k0)
    sw      $s4, 0x7DE8($k0)
    sw      $s5, 0x7DEC($k0)
    sw      $s6, 0x7DF0($k0)
    sw      $s7, 0x7DF4($k0)
    sw      $gp, 0x7DF8($k0)
    sw      $sp, 0x7DFC($k0)
    sw      $fp, 0x7E00($k0)
    sw      $ra, 0x7E04($k0)
    lw      $s0, 0($a0)
    lw      $s1, 4($a0)
    lw      $s2, 8($a0)
    move    $fp, $zero
    bltz    $s0, 98f
    nop
    bltz    $s1, 98f
    nop
    bltz    $s2, 98f
    nop
    lui     $gp, 0x1F80
    lw      $k1, 0x5778($k0)
    srl     $s3, $s0, 13
    srl     $s4, $s1, 8
    li      $k0, -32
    and     $s4, $s4, $k0
    andi    $k0, $s0, 0x1000
    bnez    $k0, 1f
    addiu   $s5, $s3, 1
    addiu   $s5, $s3, -1
1:  andi    $k0, $s1, 0x1000
    bnez    $k0, 1f
    addiu   $sp, $s4, 32
    addiu   $sp, $s4, -32
1:  addu    $k0, $s4, $s3
    sll     $k0, $k0, 2
    addu    $k0, $k0, $k1
    sw      $k0, 0($gp)
    addiu   $gp, $gp, 4
    sltiu   $ra, $s5, 32
    beqz    $ra, 1f
    nop
    addu    $k0, $s4, $s5
    sll     $k0, $k0, 2
    addu    $k0, $k0, $k1
    sw      $k0, 0($gp)
    addiu   $gp, $gp, 4
1:  sltiu   $k0, $sp, 993
    beqz    $k0, 2f
    nop
    addu    $k0, $sp, $s3
    sll     $k0, $k0, 2
    addu    $k0, $k0, $k1
    sw      $k0, 0($gp)
    addiu   $gp, $gp, 4
    beqz    $ra, 2f
    nop
    addu    $k0, $sp, $s5
    sll     $k0, $k0, 2
    addu    $k0, $k0, $k1
    sw      $k0, 0($gp)
    addiu   $gp, $gp, 4
2:  sw      $zero, 0($gp)
    lui     $gp, 0x1F80

# Buckets and their chains.
10: lw      $k0, 0($gp)
    nop
    beqz    $k0, 97f
    nop
    lw      $s3, 0($k0)
    nop
11: lw      $v1, 12($s3)
    nop
    beqz    $s3, 13f
    nop
    lui     $k0, 0x8007
    lw      $k0, 0x7DFC($k0)
    nop
    lw      $k0, 16($k0)
    nop
    beq     $s3, $k0, 12f
    nop
    subu    $v1, $v1, $s0
    lw      $k0, 16($s3)
    lw      $k1, 20($s3)
    subu    $k0, $k0, $s1
    subu    $k1, $k1, $s2
    mtc2    $v1, $9
    mtc2    $k0, $10
    mtc2    $k1, $11
    nop
    nop
    cop2    0x0A00428
    mfc2    $k0, $25
    mfc2    $k1, $26
    nop
    addu    $s4, $k0, $k1
    mfc2    $k0, $27
    nop
    addu    $s5, $s4, $k0
    lw      $sp, 8($s3)
    nop
    beqz    $sp, 12f
    nop
    lhu     $k0, 0($sp)
    nop
    addu    $k0, $k0, $a1
    mult    $k0, $k0
    mflo    $k0
    slt     $k1, $s5, $k0
    beqz    $k1, 12f
    nop
    addiu   $sp, $sp, 4

# One primitive; each shape leaves sp at its hit-flags word.
20: lw      $ra, 0($sp)
    lw      $v0, 16($s3)
    lw      $s6, 20($s3)
    subu    $v0, $v0, $s1
    subu    $s6, $s6, $s2
    srl     $k1, $ra, 16
    addu    $k1, $k1, $a1
    mult    $k1, $k1
    mflo    $k1
    srl     $k0, $ra, 8
    andi    $k0, $k0, 0xFF
    beqz    $k0, 21f
    li      $s7, 4
    beq     $k0, $s7, 21f
    li      $s7, 1
    beq     $k0, $s7, 22f
    li      $s7, 0x16
    beq     $k0, $s7, 22f
    li      $s7, 2
    beq     $k0, $s7, 23f
    li      $s7, 0x2C
    beq     $k0, $s7, 23f
    li      $s7, 3
    beq     $k0, $s7, 24f
    li      $s7, 0x4F
    beq     $k0, $s7, 24f
    nop
    b       12f
    nop

# Sphere.
21: move    $s7, $s5
    b       30f
    addiu   $sp, $sp, 4

# Raised sphere.
22: lw      $k0, 4($sp)
    nop
    sra     $k0, $k0, 16
    addu    $s6, $k0, $s6
    mult    $s6, $s6
    mflo    $s7
    addu    $s7, $s7, $s4
    b       30f
    addiu   $sp, $sp, 8

# Capsule.
23: slt     $k0, $s4, $k1
    bnez    $k0, 1f
    nop
    b       40f
    addiu   $sp, $sp, 16
1:  lw      $k0, 4($sp)
    nop
    sra     $s7, $k0, 16
    addu    $s7, $s7, $s6
    sll     $k0, $k0, 16
    sra     $k0, $k0, 16
    addu    $k0, $k0, $s6
    bltz    $s7, 2f
    nop
    bgtz    $k0, 2f
    nop
    move    $s6, $zero
    move    $s7, $s4
    b       31f
    addiu   $sp, $sp, 16
2:  bltz    $s7, 3f
    lh      $k0, 8($sp)
    b       4f
    nop
3:  lh      $k0, 10($sp)
4:  nop
    addu    $s6, $s6, $k0
    mult    $s6, $s6
    mflo    $s7
    addu    $s7, $s7, $s4
    lw      $k1, 12($sp)
    nop
    addu    $k1, $k1, $a1
    mult    $k1, $k1
    mflo    $k1
    b       30f
    addiu   $sp, $sp, 16

# Sphere on a vertex of the object's current frame.
24: lw      $k0, 32($s3)
    nop
    ctc2    $k0, $0
    lw      $k0, 36($s3)
    nop
    ctc2    $k0, $1
    lw      $k0, 40($s3)
    nop
    ctc2    $k0, $2
    lw      $k0, 44($s3)
    nop
    ctc2    $k0, $3
    lw      $k0, 48($s3)
    nop
    ctc2    $k0, $4
    ctc2    $zero, $5
    ctc2    $zero, $6
    ctc2    $zero, $7
    lhu     $k0, 54($s3)
    nop
    sll     $k0, $k0, 2
    lui     $s7, 0x8007
    addu    $s7, $s7, $k0
    lw      $s7, 0x6378($s7)
    lbu     $k0, 60($s3)
    nop
    sll     $k0, $k0, 2
    addu    $s7, $s7, $k0
    lw      $s7, 56($s7)
    lbu     $k0, 62($s3)
    nop
    sll     $k0, $k0, 3
    addu    $k0, $s7, $k0
    lw      $k0, 36($k0)
    lbu     $s7, 5($s7)
    sll     $k0, $k0, 11
    srl     $k0, $k0, 11
    andi    $s7, $s7, 31
    lhu     $s6, 4($sp)
    nop
    sll     $s6, $s6, 2
    addu    $k0, $k0, $s6
    lui     $s6, 0x8000
    addu    $k0, $k0, $s6
    lw      $k0, 0($k0)
    nop
    sra     $s6, $k0, 21
    sllv    $s6, $s6, $s7
    mtc2    $s6, $1
    sll     $v0, $k0, 10
    sra     $v0, $v0, 21
    sllv    $v0, $v0, $s7
    sll     $k0, $k0, 20
    sra     $k0, $k0, 19
    sllv    $k0, $k0, $s7
    sll     $k0, $k0, 16
    addu    $k0, $v0, $k0
    mtc2    $k0, $0
    nop
    nop
    cop2    0x0180001
    mfc2    $k0, $11
    lw      $v1, 12($s3)
    nop
    subu    $v1, $v1, $s0
    addu    $v1, $v1, $k0
    mfc2    $k0, $9
    lw      $v0, 16($s3)
    nop
    subu    $v0, $v0, $s1
    subu    $v0, $v0, $k0
    mfc2    $k0, $10
    lw      $s6, 20($s3)
    nop
    subu    $s6, $s6, $s2
    subu    $s6, $s6, $k0
    mtc2    $v1, $9
    mtc2    $v0, $10
    mtc2    $s6, $11
    nop
    nop
    cop2    0x0A00428
    mfc2    $k0, $25
    mfc2    $s7, $26
    nop
    addu    $s7, $k0, $s7
    mfc2    $k0, $27
    nop
    addu    $s7, $s7, $k0
    srl     $k1, $ra, 16
    addu    $k1, $k1, $a1
    mult    $k1, $k1
    mflo    $k1
    addiu   $sp, $sp, 8

# A hit marks the object, the caller's flags, and ends the walk, pushes or
# goes on as the header and the mode say.
30: slt     $k0, $s7, $k1
    beqz    $k0, 40f
    nop
31: andi    $k0, $ra, 4
    bnez    $k0, 1f
    nop
    lw      $k0, 24($s3)
    nop
    or      $k0, $k0, $a3
    sw      $k0, 24($s3)
1:  move    $fp, $s3
    andi    $k0, $ra, 2
    bnez    $k0, 32f
    nop
    lui     $k0, 0x8007
    lw      $k0, 0x7DFC($k0)
    nop
    lw      $k0, 20($k0)
    nop
    andi    $k0, $k0, 1
    bnez    $k0, 50f
    nop
    lui     $k0, 0x8007
    lw      $k0, 0x7DFC($k0)
    nop
    lw      $k0, 20($k0)
    nop
    andi    $k0, $k0, 2
    beqz    $k0, 33f
    nop
# The flags, then on.
32: beqz    $a2, 40f
    nop
    lw      $k0, 0($a2)
    lw      $k1, 0($sp)
    nop
    or      $k0, $k0, $k1
    b       40f
    sw      $k0, 0($a2)
# The flags, then stop.
33: beqz    $a2, 97f
    nop
    lw      $k0, 0($a2)
    lw      $k1, 0($sp)
    nop
    or      $k0, $k0, $k1
    b       97f
    sw      $k0, 0($a2)
# Next primitive unless this was the last.
40: andi    $k0, $ra, 1
    bnez    $k0, 12f
    nop
    b       20b
    addiu   $sp, $sp, 4
12: lw      $s3, 4($s3)
    b       11b
    nop
13: b       10b
    addiu   $gp, $gp, 4

# Push out along (v1, v0, s6), square s7, reach k1; s3 keeps the flags word.
50: move    $s3, $sp
    srl     $k0, $ra, 8
    andi    $k0, $k0, 0xFF
    li      $gp, 3
    beq     $k0, $gp, 51f
    li      $gp, 0x4F
    beq     $k0, $gp, 51f
    nop
    lw      $v1, 12($fp)
    nop
    subu    $v1, $v1, $s0
51: mtc2    $k1, $30
    nop
    nop
    mfc2    $s4, $31
    bgtz    $s7, 1f
    nop
    li      $s6, -1
1:  slti    $k0, $s7, 2
    beqz    $k0, 1f
    nop
    li      $s7, 1
1:  addiu   $k0, $s4, 30
    andi    $k0, $k0, 31
    sllv    $s5, $k1, $k0
    slti    $k0, $s4, 18
    beqz    $k0, 2f
    nop
    li      $k0, 18
    subu    $k0, $k0, $s4
    srlv    $gp, $s7, $k0
    bnez    $gp, 3f
    nop
    b       3f
    li      $gp, 1
2:  addiu   $k0, $s4, 14
    andi    $k0, $k0, 31
    sllv    $gp, $s7, $k0
3:  div     $zero, $s5, $gp
    mflo    $s5
    mtc2    $s5, $30
    nop
    nop
    beqz    $s5, 4f
    li      $gp, 1
    mfc2    $k0, $31
    nop
    li      $ra, -2
    and     $k0, $k0, $ra
    slti    $ra, $k0, 24
    beqz    $ra, 5f
    li      $ra, 24
    subu    $ra, $ra, $k0
    b       6f
    srav    $ra, $s5, $ra
5:  addiu   $ra, $k0, -24
    sllv    $ra, $s5, $ra
6:  li      $gp, 30
    subu    $k0, $gp, $k0
    srl     $k0, $k0, 1
    sll     $ra, $ra, 1
    addiu   $ra, $ra, -128
    lui     $gp, 0x8007
    addu    $gp, $gp, $ra
    lh      $gp, 0x4B84($gp)
    nop
    sllv    $gp, $gp, $k0
    srl     $gp, $gp, 12
    addiu   $gp, $gp, 1
4:  mtc2    $v1, $9
    mtc2    $v0, $10
    mtc2    $s6, $11
    mtc2    $gp, $8
    nop
    nop
    cop2    0x190003D
    mfc2    $s4, $25
    mfc2    $s5, $26
    mfc2    $sp, $27
    nop
    sra     $s4, $s4, 8
    sra     $s5, $s5, 8
    sra     $sp, $sp, 8
    mtc2    $s4, $9
    mtc2    $s5, $10
    mtc2    $sp, $11
    nop
    nop
    cop2    0x0A00428
    mfc2    $k0, $25
    mfc2    $ra, $26
    nop
    addu    $ra, $k0, $ra
    mfc2    $k0, $27
    nop
    addu    $ra, $ra, $k0
    addu    $s0, $s0, $v1
    subu    $s0, $s0, $s4
    addu    $s1, $s1, $v0
    subu    $s1, $s1, $s5
    addu    $s2, $s2, $s6
    subu    $s2, $s2, $sp
    move    $s7, $ra
    slt     $k0, $ra, $k1
    beqz    $k0, 52f
    nop
    move    $v1, $s4
    move    $v0, $s5
    b       51b
    move    $s6, $sp
52: sw      $s0, 0($a0)
    sw      $s1, 4($a0)
    sw      $s2, 8($a0)
    beqz    $a2, 97f
    nop
    lw      $k0, 0($a2)
    lw      $k1, 0($s3)
    nop
    or      $k0, $k0, $k1
    sw      $k0, 0($a2)

97: mfhi    $k0
    b       99f
    move    $v0, $fp
98: move    $v0, $zero
99: lui     $k0, 0x8007
    lw      $ra, 0x7E04($k0)
    lw      $s0, 0x7DD8($k0)
    lw      $s1, 0x7DDC($k0)
    lw      $s2, 0x7DE0($k0)
    lw      $s3, 0x7DE4($k0)
    lw      $s4, 0x7DE8($k0)
    lw      $s5, 0x7DEC($k0)
    lw      $s6, 0x7DF0($k0)
    lw      $s7, 0x7DF4($k0)
    lw      $gp, 0x7DF8($k0)
    lw      $sp, 0x7DFC($k0)
    lw      $fp, 0x7E00($k0)
    jr      $ra
    nop

# clear_mobile_collision_state(object)
    .org 0x800529CC - 0x80010000
    li      $at, -1
    sb      $zero, 75($a0)
    sb      $zero, 65($a0)
    sw      $zero, 8($a0)
    jr      $ra
    sh      $at, 52($a0)

# collision_shade_word(object)
    .org 0x800533D0 - 0x80010000
    lui     $k0, 0x8007
    lw      $at, 0x7368($k0)
    lw      $v0, 0x736C($k0)
    lw      $v1, 0x7370($k0)
    mtc2    $at, $9
    mtc2    $v1, $11
    nop
    nop
    cop2    0x0A00428
    lw      $a3, 28($a0)
    mfc2    $a2, $27
    mfc2    $k1, $25
    nop
    addu    $a1, $k1, $a2
    bgez    $a3, 9f
    nop
    mtc2    $a1, $30
    nop
    nop
    beqz    $a1, 6f
    nop
    mfc2    $k0, $31
    nop
    li      $k1, -2
    and     $k0, $k0, $k1
    slti    $k1, $k0, 24
    beqz    $k1, 1f
    li      $t0, 24
    subu    $t0, $t0, $k0
    b       2f
    srav    $t0, $a1, $t0
1:  addiu   $t0, $k0, -24
    sllv    $t0, $a1, $t0
2:  li      $k1, 30
    subu    $k0, $k1, $k0
    srl     $k0, $k0, 1
    sll     $t0, $t0, 1
    addiu   $t0, $t0, -128
    lui     $k1, 0x8007
    addu    $k1, $k1, $t0
    lh      $k1, 0x4B84($k1)
    nop
    sllv    $k1, $k1, $k0
    srl     $a1, $k1, 12
6:  QUADRANT $v0, $a1, $v0
    QUADRANT $at, $v1, $at
    subu    $at, $zero, $at
    sll     $at, $at, 14
    lui     $k0, 0x003F
    and     $at, $at, $k0
    subu    $v0, $zero, $v0
    sll     $v0, $v0, 20
    lui     $k0, 0x0FC0
    and     $v0, $v0, $k0
    addu    $v1, $v0, $at
    lui     $k0, 0x8000
    addu    $v1, $v1, $k0
    lui     $k0, 0x8007
    lw      $a1, 0x6B88($k0)
    nop
    srl     $a1, $a1, 2
    or      $a3, $v1, $a1
9:  sw      $a3, 28($a0)
    jr      $ra
    nop
