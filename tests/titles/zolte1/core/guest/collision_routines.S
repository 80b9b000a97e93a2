# The first title's collision field and shade word routines as its guest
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
