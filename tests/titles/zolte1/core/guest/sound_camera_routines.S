# Sound-library and camera routines of the first title as its guest code
# leaves them, at their own addresses, for checking the natives that replace
# them. They compute in k0 and k1, which the checker leaves out, so that
# every other register they write is one the routine is known to leave.
    .set noreorder
    .set noat
    .section .text.start, "ax"
    .globl _start
_start:
    jr      $ra
    nop

# camera_target_from_mode(): the mode record's target, yaw made relative
    .org 0x80034198 - 0x80010000
    lui     $at, 0x8007
    lw      $a0, 0x6EA8($at)
    lw      $v1, 0x6EA4($at)
    lw      $v0, 0($a0)
    nop
    subu    $v0, $v0, $v1
    andi    $v0, $v0, 0xFFF
    sw      $v0, 0x6E30($at)
    lw      $v0, 4($a0)
    nop
    sw      $v0, 0x6E34($at)
    lw      $v0, 8($a0)
    nop
    sw      $v0, 0x6E38($at)
    lw      $v0, 12($a0)
    nop
    sw      $v0, 0x6E3C($at)
    lw      $v0, 16($a0)
    nop
    sw      $v0, 0x6E40($at)
    lw      $v0, 20($a0)
    nop
    jr      $ra
    sw      $v0, 0x6E44($at)

# camera_rotation_from_sphere()
    .org 0x800342F8 - 0x80010000
    lui     $k0, 0x8007
    lw      $v0, 0x6E64($k0)
    lw      $v1, 0x6E58($k0)
    nop
    addu    $v0, $v0, $v1
    andi    $v0, $v0, 0xFFF
    sh      $v0, 0x6E1E($k0)
    lw      $v0, 0x6E54($k0)
    nop
    sh      $v0, 0x6E1C($k0)
    lw      $v0, 0x6E60($k0)
    lw      $v1, 0x6E5C($k0)
    nop
    addu    $v0, $v1, $v0
    subu    $v0, $zero, $v0
    addiu   $v0, $v0, 0x800
    andi    $v0, $v0, 0xFFF
    jr      $ra
    sh      $v0, 0x6E20($k0)

# camera_shoulder_rotation_input()
    .org 0x80035F58 - 0x80010000
    lui     $k0, 0x8007
    sw      $zero, 0x5924($k0)
    lui     $v0, 0x8008
    lw      $v0, -0x73B4($v0)
    nop
    andi    $v0, $v0, 0x1000
    bnez    $v0, 9f
    nop
    lw      $v0, 0x6E98($k0)
    nop
    bnez    $v0, 9f
    nop
    lw      $v1, 0x7380($k0)
    nop
    andi    $v0, $v1, 2
    beqz    $v0, 1f
    nop
    addiu   $v0, $zero, -1024
    jr      $ra
    sw      $v0, 0x5924($k0)
1:  andi    $k1, $v1, 1
    beqz    $k1, 9f
    addiu   $v0, $zero, 1024
    sw      $v0, 0x5924($k0)
9:  jr      $ra
    nop

# stop_mobile_sounds(owner, which): k1 holds the stopped voices above the
# slot count
    .org 0x800562A4 - 0x80010000
    lui     $k0, 0x8007
    addiu   $k0, $k0, 0x5F30
    move    $k1, $zero
1:  lw      $v1, 0($k0)
    nop
    bne     $v1, $a0, 8f
    addiu   $v1, $zero, 1
    beq     $a1, $v1, 2f
    addiu   $v1, $zero, 2
    bne     $a1, $v1, 8f
    nop
    lhu     $v1, 14($k0)
    nop
    andi    $v1, $v1, 0x100
    beqz    $v1, 8f
    nop
2:  lw      $v1, 24($k0)
    addiu   $v0, $zero, 127
    beqz    $v1, 3f
    nop
    sb      $v0, 0($v1)
3:  sw      $zero, 24($k0)
    addiu   $v0, $zero, 64
    sh      $v0, 14($k0)
    sw      $zero, 0($k0)
    sw      $zero, 20($k0)
    addiu   $v0, $zero, 255
    sb      $v0, 13($k0)
    andi    $v0, $k1, 0xFF
    addiu   $v1, $zero, 1
    sllv    $v1, $v1, $v0
    sll     $v1, $v1, 8
    or      $k1, $k1, $v1
8:  addiu   $k1, $k1, 1
    andi    $v0, $k1, 0xFF
    sltiu   $v0, $v0, 24
    bnez    $v0, 1b
    addiu   $k0, $k0, 28
    srl     $k1, $k1, 8
    lui     $v1, 0x8007
    addiu   $v1, $v1, 0x623C
    lw      $v0, 0($v1)
    nop
    or      $v0, $v0, $k1
    jr      $ra
    sw      $v0, 0($v1)

# spu_write_register_halfword(index, value, shifted)
    .org 0x8005C540 - 0x80010000
    beqz    $a2, 2f
    lui     $v0, 0x8007
    lw      $v0, 0x357C($v0)
    sll     $v1, $a1, 16
    srl     $v1, $v1, 16
    srlv    $v1, $v1, $v0
    lui     $v0, 0x8007
    lw      $v0, 0x3554($v0)
    sll     $k0, $a0, 1
    addu    $v0, $v0, $k0
    jr      $ra
    sh      $v1, 0($v0)
2:  lw      $v1, 0x3554($v0)
    sll     $k0, $a0, 1
    addu    $v0, $v1, $k0
    jr      $ra
    sh      $a1, 0($v0)

# spu_set_voice_pitch(index, pitch): the rounding remainder by subtraction,
# leaving hi and lo alone
    .org 0x8005C588 - 0x80010000
    lui     $k0, 0x8007
    lw      $v0, 0x3578($k0)
    lw      $k1, 0x3580($k0)
    beqz    $v0, 1f
    move    $v0, $a1
    beqz    $k1, 1f
    move    $k0, $a1
4:  sltu    $v0, $k0, $k1
    bnez    $v0, 5f
    nop
    b       4b
    subu    $k0, $k0, $k1
5:  beqz    $k0, 1f
    move    $v0, $a1
    addu    $v0, $a1, $k1
    lui     $k0, 0x8007
    lw      $k0, 0x3584($k0)
    nop
    nor     $k0, $k0, $zero
    and     $v0, $v0, $k0
1:  lui     $k0, 0x8007
    lw      $k0, 0x357C($k0)
    andi    $k1, $v0, 0xFFFF
    srlv    $k1, $k1, $k0
    addiu   $k0, $zero, -1
    bne     $a0, $k0, 2f
    nop
    jr      $ra
    move    $v0, $k1
2:  addiu   $k0, $zero, -2
    beq     $a0, $k0, 3f
    nop
    lui     $v1, 0x8007
    lw      $v1, 0x3554($v1)
    sll     $k0, $a0, 1
    addu    $v1, $v1, $k0
    sh      $k1, 0($v1)
3:  jr      $ra
    nop

# spu_force_state_control_word()
    .org 0x8005C6C8 - 0x80010000
    lui     $a0, 0x8007
    lw      $a0, 0x3568($a0)
    lui     $k0, 0xD0FF
    lw      $v0, 0($a0)
    ori     $k0, $k0, 0xFFFF
    and     $v0, $v0, $k0
    lui     $v1, 0x2000
    addu    $v0, $v0, $v1
    jr      $ra
    sw      $v0, 0($a0)

# register_spu_irq_callback(callback)
    .org 0x8005C788 - 0x80010000
    addiu   $sp, $sp, -24
    sw      $ra, 16($sp)
    move    $a1, $a0
    jal     0x8005DE28
    addiu   $a0, $zero, 4
    lw      $ra, 16($sp)
    addiu   $sp, $sp, 24
    jr      $ra
    nop

# spu_set_voice_attr(record)
    .org 0x8005C7AC - 0x80010000
    move    $a1, $zero
    addiu   $a2, $zero, 23
    j       0x8005CFEC
    move    $a3, $zero

# set_spu_key_bit_position(on, voices): k1 holds the voice mask; a pending
# halfword loses the voices of m as (pending | m) ^ m
    .org 0x8005C7D4 - 0x80010000
    addiu   $k0, $zero, 1
    beq     $a0, $k0, 1f
    nop
    beqz    $a0, 1f
    nop
    jr      $ra
    addiu   $v0, $zero, 1
1:  lui     $k1, 0x00FF
    ori     $k1, $k1, 0xFFFF
    and     $k1, $a1, $k1
    lui     $k0, 0x8007
    lw      $k0, 0x354C($k0)
    nop
    andi    $k0, $k0, 1
    bnez    $k0, 5f
    lui     $k0, 0x8007
    lw      $v1, 0x3554($k0)
    lw      $v0, 0x30EC($k0)
    beqz    $a0, 2f
    nop
    or      $v0, $v0, $k1
    sh      $k1, 0x188($v1)
    srl     $k1, $k1, 16
    sh      $k1, 0x18A($v1)
    jr      $ra
    sw      $v0, 0x30EC($k0)
2:  sh      $k1, 0x18C($v1)
    srl     $k0, $k1, 16
    sh      $k0, 0x18E($v1)
    nor     $v1, $k1, $zero
    and     $v0, $v0, $v1
    lui     $k0, 0x8007
    jr      $ra
    sw      $v0, 0x30EC($k0)
5:  beqz    $a0, 6f
    addiu   $k0, $k0, 0x77A8
    sh      $k1, 0($k0)
    srl     $v0, $k1, 16
    sh      $v0, 2($k0)
    lui     $k0, 0x8007
    lw      $v0, 0x3118($k0)
    nop
    ori     $v0, $v0, 1
    sw      $v0, 0x3118($k0)
    lw      $v0, 0x3114($k0)
    nop
    or      $v0, $v0, $k1
    sw      $v0, 0x3114($k0)
    lhu     $v0, 0x77AC($k0)
    nop
    and     $v0, $v0, $k1
    beqz    $v0, 7f
    nop
    lhu     $v0, 0x77AC($k0)
    nop
    or      $v0, $v0, $k1
    xor     $v0, $v0, $k1
    sh      $v0, 0x77AC($k0)
7:  lhu     $v0, 0x77AE($k0)
    srl     $k1, $k1, 16
    and     $v0, $v0, $k1
    beqz    $v0, 8f
    nop
    nor     $v1, $k1, $zero
    move    $v0, $zero
    sh      $zero, 0x77AE($k0)
8:  jr      $ra
    nop
6:  sh      $k1, 4($k0)
    srl     $v0, $k1, 16
    sh      $v0, 6($k0)
    lui     $k0, 0x8007
    lw      $v0, 0x3118($k0)
    nop
    ori     $v0, $v0, 1
    sw      $v0, 0x3118($k0)
    lw      $v0, 0x3114($k0)
    nop
    or      $v0, $v0, $k1
    xor     $v0, $v0, $k1
    sw      $v0, 0x3114($k0)
    lui     $v1, 0x8007
    addiu   $v1, $v1, 0x77A8
    lhu     $v0, 0x77A8($k0)
    nop
    and     $v0, $v0, $k1
    beqz    $v0, 9f
    nop
    lhu     $v0, 0x77A8($k0)
    nop
    or      $v0, $v0, $k1
    xor     $v0, $v0, $k1
    sh      $v0, 0x77A8($k0)
9:  lhu     $v0, 0x77AA($k0)
    srl     $k1, $k1, 16
    and     $v0, $v0, $k1
    beqz    $v0, 8b
    nop
    nor     $v1, $k1, $zero
    move    $v0, $zero
    jr      $ra
    sh      $zero, 0x77AA($k0)

# spu_key_status(voices)
    .org 0x8005C9D0 - 0x80010000
    lui     $k0, 0x00FF
    ori     $k0, $k0, 0xFFFF
    and     $k0, $a0, $k0
    bnez    $k0, 2f
    move    $v1, $zero
    addiu   $v1, $zero, 24
    jr      $ra
    addiu   $v0, $zero, -1
2:  andi    $k1, $k0, 1
    bnez    $k1, 3f
    nop
    srl     $k0, $k0, 1
    b       2b
    addiu   $v1, $v1, 1
3:  addiu   $k1, $zero, 1
    sllv    $k1, $k1, $v1
    lui     $k0, 0x8007
    lw      $k0, 0x30EC($k0)
    sll     $v0, $v1, 4
    and     $v1, $k0, $k1
    lui     $k0, 0x8007
    lw      $k0, 0x3554($k0)
    nop
    addu    $k0, $k0, $v0
    lhu     $k0, 12($k0)
    nop
    beqz    $v1, 4f
    nop
    bnez    $k0, 5f
    addiu   $v0, $zero, 1
    jr      $ra
    addiu   $v0, $zero, 3
4:  bnez    $k0, 5f
    addiu   $v0, $zero, 2
    move    $v0, $zero
5:  jr      $ra
    nop

# spu_set_transfer_mode(mode)
    .org 0x8005CB7C - 0x80010000
    lui     $at, 0x8007
    sw      $a0, 0x30F0($at)
    xori    $v0, $a0, 1
    sltiu   $v0, $v0, 1
    jr      $ra
    sw      $v0, 0x3570($at)

# The library's voice attribute writer and interrupt callback setter, as
# stand-ins that answer from their arguments.
    .org 0x8005CFEC - 0x80010000
    jr      $ra
    addu    $v0, $a0, $a2

    .org 0x8005DE28 - 0x80010000
    jr      $ra
    addu    $v0, $a0, $a1
