# The first title's leaf routines as its guest code does them, at their own
# addresses, for checking the natives that replace them: same results, same
# leftover registers, same stores. The recompiler computes hi only where
# something reads it, so routines ending on a product read it into k0, which
# the checker leaves out.
    .set noreorder
    .set noat
    .section .text.start, "ax"
    .globl _start
_start:
    jr      $ra
    nop

# fill(dst, word, bytes)
    .org 0x80016914 - 0x80010000
    addu    $a2, $a0, $a2
    addiu   $a2, $a2, -4
1:  sw      $a1, 0($a0)
    bne     $a0, $a2, 1b
    addiu   $a0, $a0, 4
    jr      $ra
    nop

# copyw(dst, src, bytes): four words read, then written one at a time
    .org 0x80016958 - 0x80010000
    addu    $a2, $a0, $a2
    addiu   $a2, $a2, -4
1:  lw      $t2, 0($a1)
    lw      $t3, 4($a1)
    lw      $t4, 8($a1)
    lw      $t5, 12($a1)
    sw      $t2, 0($a0)
    beq     $a0, $a2, 9f
    addiu   $a0, $a0, 4
    sw      $t3, 0($a0)
    beq     $a0, $a2, 9f
    addiu   $a0, $a0, 4
    sw      $t4, 0($a0)
    beq     $a0, $a2, 9f
    addiu   $a0, $a0, 4
    sw      $t5, 0($a0)
    beq     $a0, $a2, 9f
    addiu   $a0, $a0, 4
    b       1b
    addiu   $a1, $a1, 16
9:  jr      $ra
    addiu   $a1, $a1, 16

# angtblB(angle): sine of a 4096-step angle, interpolated
    .org 0x80016C58 - 0x80010000
    lui     $at, 0x8007
    addiu   $at, $at, -13320
    srl     $v0, $a0, 4
    andi    $v0, $v0, 0xFF
    sll     $v0, $v0, 1
    andi    $v1, $a0, 0xF
    addu    $a0, $at, $v0
    bnez    $v1, 1f
    lh      $v0, 0($a0)
    jr      $ra
    nop
1:  lh      $at, 2($a0)
    nop
    subu    $at, $at, $v0
    mult    $at, $v1
    move    $at, $v0
    mflo    $v0
    sra     $v0, $v0, 4
    mfhi    $k0
    jr      $ra
    addu    $v0, $at, $v0

# angtblA(angle): cosine, the same a quarter turn on
    .org 0x80016CB0 - 0x80010000
    lui     $at, 0x8007
    addiu   $at, $at, -13192
    srl     $v0, $a0, 4
    andi    $v0, $v0, 0xFF
    sll     $v0, $v0, 1
    andi    $v1, $a0, 0xF
    addu    $a0, $at, $v0
    bnez    $v1, 1f
    lh      $v0, 0($a0)
    jr      $ra
    nop
1:  lh      $at, 2($a0)
    nop
    subu    $at, $at, $v0
    mult    $at, $v1
    move    $at, $v0
    mflo    $v0
    sra     $v0, $v0, 4
    mfhi    $k0
    jr      $ra
    addu    $v0, $at, $v0

# vsra(v, shift)
    .org 0x800176C8 - 0x80010000
    lw      $at, 0($a0)
    lw      $v0, 4($a0)
    lw      $v1, 8($a0)
    srav    $at, $at, $a1
    srav    $v0, $v0, $a1
    srav    $v1, $v1, $a1
    sw      $at, 0($a0)
    sw      $v0, 4($a0)
    jr      $ra
    sw      $v1, 8($a0)

# zero3(v)
    .org 0x800176F0 - 0x80010000
    sw      $zero, 0($a0)
    sw      $zero, 4($a0)
    jr      $ra
    sw      $zero, 8($a0)

# copy3(dst, src)
    .org 0x80017700 - 0x80010000
    lw      $at, 0($a1)
    lw      $v0, 4($a1)
    lw      $v1, 8($a1)
    sw      $at, 0($a0)
    sw      $v0, 4($a0)
    jr      $ra
    sw      $v1, 8($a0)

# vadd(dst, a, b)
    .org 0x80017758 - 0x80010000
    lw      $at, 0($a1)
    lw      $a3, 0($a2)
    lw      $v0, 4($a1)
    lw      $t0, 4($a2)
    lw      $v1, 8($a1)
    lw      $t1, 8($a2)
    addu    $at, $at, $a3
    addu    $v0, $v0, $t0
    addu    $v1, $v1, $t1
    sw      $at, 0($a0)
    sw      $v0, 4($a0)
    jr      $ra
    sw      $v1, 8($a0)

# vsub(dst, a, b)
    .org 0x8001778C - 0x80010000
    lw      $at, 0($a1)
    lw      $a3, 0($a2)
    lw      $v0, 4($a1)
    lw      $t0, 4($a2)
    lw      $v1, 8($a1)
    lw      $t1, 8($a2)
    subu    $at, $at, $a3
    subu    $v0, $v0, $t0
    subu    $v1, $v1, $t1
    sw      $at, 0($a0)
    sw      $v0, 4($a0)
    jr      $ra
    sw      $v1, 8($a0)

# angdiff8(a, b)
    .org 0x80017908 - 0x80010000
    subu    $a0, $a0, $a1
    andi    $a0, $a0, 0xFF
    sltiu   $v0, $a0, 128
    bnez    $v0, 1f
    li      $a1, 256
    subu    $a0, $a1, $a0
1:  jr      $ra
    move    $v0, $a0

# angdist(a, b)
    .org 0x80017928 - 0x80010000
    subu    $a0, $a0, $a1
    andi    $a0, $a0, 0xFFF
    sltiu   $v0, $a0, 2048
    bnez    $v0, 1f
    li      $a1, 4096
    subu    $a0, $a1, $a0
1:  jr      $ra
    move    $v0, $a0

# dist2d(a, b): the longer leg plus three eighths of the shorter
    .org 0x80017990 - 0x80010000
    lw      $a2, 0($a1)
    lw      $at, 0($a0)
    lw      $a3, 4($a1)
    subu    $a2, $a2, $at
    lw      $at, 4($a0)
    bgez    $a2, 1f
    nop
    negu    $a2, $a2
1:  subu    $a3, $a3, $at
    bgez    $a3, 2f
    nop
    negu    $a3, $a3
2:  subu    $v0, $a2, $a3
    bgez    $v0, 3f
    sll     $at, $a3, 1
    sll     $at, $a2, 1
    addu    $v0, $at, $a2
    b       4f
    srl     $a2, $v0, 3
3:  addu    $v0, $at, $a3
    srl     $a3, $v0, 3
4:  jr      $ra
    addu    $v0, $a2, $a3

# set_light_color_and_specular()
    .org 0x80058C7C - 0x80010000
    lui     $at, 0x8007
    li      $a0, -2517
    sw      $a0, 0x70C8($at)
    li      $v1, -2458
    sw      $v1, 0x70CC($at)
    li      $v0, -2848
    sw      $v0, 0x70D0($at)
    sw      $a0, 0x70D4($at)
    sw      $v1, 0x70D8($at)
    jr      $ra
    sw      $v0, 0x70DC($at)

# block_byte_checksum(block)
    .org 0x8005956C - 0x80010000
    addiu   $a1, $a0, 1420
    move    $v1, $zero
1:  lbu     $v0, 0($a0)
    addiu   $a0, $a0, 1
    addu    $v1, $v1, $v0
    bne     $a0, $a1, 1b
    nop
    jr      $ra
    move    $v0, $v1

# rand()
    .org 0x8006272C - 0x80010000
    lui     $at, 0x8007
    lw      $a0, 0x5AC0($at)
    lui     $v1, 0x41C6
    ori     $v1, $v1, 0x4E6D
    mult    $a0, $v1
    mflo    $a0
    addiu   $v0, $a0, 12345
    sw      $v0, 0x5AC0($at)
    srl     $v0, $v0, 16
    mfhi    $k0
    jr      $ra
    andi    $v0, $v0, 0x7FFF

# setg3c30(value)
    .org 0x80063C30 - 0x80010000
    lui     $at, 0x8007
    lw      $v0, 0x4E38($at)
    sw      $a0, 0x4E38($at)
    jr      $ra
    nop
