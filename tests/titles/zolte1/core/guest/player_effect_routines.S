# The first title's player and effect leaf routines as guest code does them,
# at their own addresses, for checking the natives that replace them. They
# work in v0, v1, k0 and k1 only (the checker leaves k0 and k1 out), so
# every other register they leave is the caller's.
    .set noreorder
    .set noat
    .section .text.start, "ax"
    .globl _start
_start:
    jr      $ra
    nop

# advance_body_animation(step)
    .org 0x8003CB24 - 0x80010000
    li      $k0, 0x80078A00
    lbu     $v1, 0x7C($k0)
    nop
    addu    $v1, $v1, $a0
    sb      $v1, 0x7C($k0)
    andi    $v0, $v1, 0xFF
    sltiu   $v0, $v0, 16
    bnez    $v0, 9f
    addiu   $v0, $v1, -16
    sb      $v0, 0x7C($k0)
    lbu     $k1, 0x71($k0)
    nop
    sb      $k1, 0x70($k0)
    lbu     $v1, 0x77($k0)
    nop
    sb      $v1, 0x76($k0)
    addiu   $v1, $v1, 1
    sb      $v1, 0x77($k0)
    andi    $v0, $v1, 0xFF
    sll     $k1, $k1, 2
    li      $k0, 0x8006C4A0
    addu    $k1, $k1, $k0
    lbu     $v1, 1($k1)
    nop
    sltu    $v0, $v0, $v1
    bnez    $v0, 8f
    nop
    lbu     $v0, 0($k1)
    li      $k0, 0x80078A00
    jr      $ra
    sb      $v0, 0x77($k0)
9:  li      $v0, 1
8:  jr      $ra
    nop

# advance_body_animation_with_transitions(step)
    .org 0x8003CBB8 - 0x80010000
    li      $k0, 0x80078A00
    lbu     $v1, 0x7C($k0)
    nop
    addu    $v1, $v1, $a0
    sb      $v1, 0x7C($k0)
    andi    $v0, $v1, 0xFF
    sltiu   $v0, $v0, 16
    bnez    $v0, 8f
    addiu   $v0, $v1, -16
    sb      $v0, 0x7C($k0)
    lbu     $k1, 0x71($k0)
    nop
    sb      $k1, 0x70($k0)
    lbu     $v1, 0x77($k0)
    nop
    sb      $v1, 0x76($k0)
    addiu   $v1, $v1, 1
    sb      $v1, 0x77($k0)
    andi    $v0, $v1, 0xFF
    sll     $k1, $k1, 2
    li      $k0, 0x8006C4A2
    addu    $k1, $k1, $k0
    lbu     $v1, 0($k1)
    nop
    sltu    $v0, $v0, $v1
    bnez    $v0, 8f
    nop
    li      $k0, 0x80078A00
    lw      $v1, 0xD0($k0)
    li      $k1, 0x8006C470
    addu    $k1, $k1, $v1
    lbu     $k1, 0($k1)
    nop
    sb      $k1, 0x71($k0)
    lw      $v0, 0xB4($k0)
    nop
    sll     $k0, $v0, 2
    addu    $k0, $k0, $v0
    sll     $v0, $k0, 3
    addu    $v0, $v0, $k0
    addu    $v0, $v0, $v1
    li      $k0, 0x8006BC84
    addu    $v0, $v0, $k0
    lbu     $v0, 0($v0)
    li      $k0, 0x80078A00
    xori    $v0, $v0, 10
    bnez    $v0, 1f
    sll     $k1, $k1, 2
    li      $v0, 0x8006C4A0
    addu    $k1, $k1, $v0
    lbu     $v0, 0($k1)
    b       2f
    sb      $v0, 0x77($k0)
1:  li      $v0, 1
    sb      $v0, 0x77($k0)
    li      $v0, 4
    sb      $v0, 0x7C($k0)
2:  sw      $v1, 0xB4($k0)
    jr      $ra
    li      $v0, 1
8:  jr      $ra
    move    $v0, $zero

# settle_paired_rotation_channels()
.macro settle angle, velocity, slot
    li      $k0, 0x80078B00
    lw      $k1, \angle($k0)
    nop
    subu    $v0, $zero, $k1
    andi    $v0, $v0, 0xFFF
    slti    $v1, $v0, 2048
    bnez    $v1, 1f
    nop
    addiu   $v0, $v0, -4096
1:  sw      $v0, \slot($sp)
    sra     $v0, $v0, 2
    li      $k0, 0x80078C00
    lw      $v1, \velocity($k0)
    nop
    addu    $v0, $v0, $v1
    sll     $v1, $v1, 4
    sra     $v1, $v1, 6
    subu    $v0, $v0, $v1
    sw      $v0, \velocity($k0)
    sra     $v0, $v0, 2
    addu    $k1, $k1, $v0
    li      $k0, 0x80078B00
    sw      $k1, \angle($k0)
.endm
    .org 0x8003DA08 - 0x80010000
    settle  0x7C, 0xB0, -16
    settle  0x78, 0xB4, -12
    move    $v0, $v1
    jr      $ra
    move    $v1, $k1

# smooth_head_look()
.macro headaxis i
    lw      $v0, (0xFC + 4 * \i)($k0)
    lw      $v1, (0x108 + 4 * \i)($k0)
    nop
    subu    $v0, $v0, $v1
    andi    $v0, $v0, 0xFFF
    slti    $k1, $v0, 2049
    bnez    $k1, 1f
    nop
    addiu   $v0, $v0, -4096
1:  sll     $v0, $v0, 7
    lw      $k1, (0x114 + 4 * \i)($k0)
    nop
    sll     $v1, $k1, 4
    subu    $v0, $v0, $v1
    sra     $v0, $v0, 6
    addu    $k1, $k1, $v0
    sw      $k1, (0x114 + 4 * \i)($k0)
    sra     $k1, $k1, 6
    lw      $v1, (0x108 + 4 * \i)($k0)
    nop
    addu    $v1, $v1, $k1
    sw      $v1, (0x108 + 4 * \i)($k0)
    sra     $k1, $v1, 4
    sb      $k1, (-0x98 + \i)($k0)
.endm
    .org 0x80049880 - 0x80010000
    li      $k0, 0x80078B00
    headaxis 0
    headaxis 1
    headaxis 2
    move    $v1, $v0
    jr      $ra
    move    $v0, $k1

# the tail routine the locked tail jumps to
    .org 0x80049DFC - 0x80010000
    addu    $v0, $a0, $a1
    jr      $ra
    li      $v1, 0x7A11

# update_tail_animation()
    .org 0x80049E8C - 0x80010000
    li      $k0, 0x80078A00
    lw      $v0, 0xC4($k0)
    nop
    bnez    $v0, 9f
    nop
    li      $k1, 0x80078C00
    lw      $v1, 0x40($k1)
    lw      $v0, 0xCC($k0)
    nop
    bne     $v0, $v1, 9f
    nop
    beqz    $v1, 1f
    nop
    lw      $a0, 0xC8($k0)
    j       0x80049DFC
    nop
1:  lbu     $v0, 0x70($k0)
    nop
    sb      $v0, 0x74($k0)
    lbu     $v1, 0x76($k0)
    nop
    sb      $v1, 0x7A($k0)
    lbu     $k1, 0x71($k0)
    nop
    sb      $k1, 0x75($k0)
    lbu     $k1, 0x77($k0)
    nop
    sb      $k1, 0x7B($k0)
    lbu     $k1, 0x7C($k0)
    nop
    sb      $k1, 0x7E($k0)
9:  jr      $ra
    nop

# update_flame_tail_lock()
    .org 0x80049F3C - 0x80010000
    li      $k0, 0x80078A00
    lbu     $v0, 0x70($k0)
    li      $k1, 0x8006C558
    addu    $v0, $v0, $k1
    lbu     $v0, 0($v0)
    nop
    bnez    $v0, 1f
    nop
    lbu     $v0, 0x71($k0)
    nop
    addu    $v0, $v0, $k1
    lbu     $v0, 0($v0)
    nop
    bnez    $v0, 1f
    nop
    li      $k0, 0x80078C00
    lw      $v0, 0x44($k0)
    nop
    addiu   $v0, $v0, 1
    jr      $ra
    sw      $v0, 0x44($k0)
1:  li      $k0, 0x80078C00
    jr      $ra
    sw      $zero, 0x40($k0)

# allocate_particle_slot(type), while the array has a free slot
    .org 0x80053570 - 0x80010000
    li      $k0, 0x80075700
    lw      $k1, 0x124($k0)
    lw      $v0, 0x38($k0)
    li      $at, 0x80075738
    addiu   $k1, $k1, 8192
    beq     $v0, $k1, 9f
    nop
    lbu     $v1, 1($v0)
    nop
    sb      $a0, 1($v0)
    li      $k0, 0xFF
    bne     $v1, $k0, 3f
    addiu   $v1, $v0, 32
    beq     $v1, $k1, 8f
    nop
    b       8f
    sb      $k0, 1($v1)
3:  beq     $v1, $k1, 8f
    nop
    lbu     $k0, 1($v1)
    nop
    andi    $k0, $k0, 0x80
    bnez    $k0, 8f
    nop
    b       3b
    addiu   $v1, $v1, 32
8:  sw      $v1, 0($at)
9:  jr      $ra
    nop

# reset_particle_group(group)
    .org 0x800536A4 - 0x80010000
    lw      $k1, 12($a0)
    sw      $zero, 0($a0)
    sw      $zero, 4($a0)
    sw      $zero, 8($a0)
    li      $v0, 0x7F7F7F7F
    sw      $v0, 20($a0)
    li      $v1, 1
    sw      $v1, 24($a0)
    sw      $v1, 28($a0)
    move    $k0, $a0
    addiu   $v1, $a0, 96
1:  sw      $k1, 68($k0)
    sw      $zero, 72($k0)
    sw      $zero, 76($k0)
    sw      $zero, 80($k0)
    sw      $v0, 88($k0)
    addiu   $k0, $k0, 24
    bne     $k0, $v1, 1b
    nop
    jr      $ra
    move    $v0, $zero

# find_free_sparkle_slot()
    .org 0x8005882C - 0x80010000
    li      $k0, 0x80077114
    move    $v1, $zero
    move    $v0, $zero
1:  lbu     $k1, 0($k0)
    nop
    beqz    $k1, 9f
    addiu   $k0, $k0, 24
    addiu   $v0, $v0, 1
    slti    $k1, $v0, 7
    bnez    $k1, 1b
    nop
    lbu     $v1, 0($k0)
    nop
    beqz    $v1, 9f
    nop
    li      $v0, -1
9:  jr      $ra
    nop

# clear_glows_and_sparkles()
    .org 0x80058B68 - 0x80010000
    li      $k0, 0x80078800
    li      $v0, 16
1:  sw      $zero, 0($k0)
    addiu   $v0, $v0, -1
    bnez    $v0, 1b
    addiu   $k0, $k0, 36
    li      $k0, 0x80077114
    li      $v0, 8
2:  sb      $zero, 0($k0)
    addiu   $v0, $v0, -1
    bnez    $v0, 2b
    addiu   $k0, $k0, 24
    jr      $ra
    li      $v0, -24
