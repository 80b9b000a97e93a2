# The first title's pixel-run fade as guest code, at its own address, for
# checking the native that replaces it. The temporaries it borrows are
# kept in its frame, so that only v0 and v1 change, as the routine leaves
# them.
    .set noreorder
    .set noat
    .section .text.start, "ax"
    .globl _start
_start:
    jr      $ra
    nop

# fade_pixel_runs(list, destination, d)
    .org 0x80017F24 - 0x80010000
    addiu   $sp, $sp, -32
    sw      $a0, 0($sp)
    sw      $a1, 4($sp)
    sw      $t0, 8($sp)
    sw      $t1, 12($sp)
    sw      $t2, 16($sp)
    sw      $t3, 20($sp)
    sw      $t4, 24($sp)
    lw      $v1, 0($a0)
    lw      $v0, 4($a0)
    addiu   $a0, $a0, 8
1:  bltz    $v1, 9f
    nop
    sll     $t0, $v1, 15
    srl     $t0, $t0, 13
    addu    $a1, $a1, $t0
    srl     $t1, $v1, 17
    andi    $t1, $t1, 0x3FFF
2:  move    $t2, $zero
    li      $t4, 24
3:  srlv    $t3, $v0, $t4
    andi    $t3, $t3, 0xFF
    addu    $t3, $t3, $a2
    bgez    $t3, 4f
    nop
    move    $t3, $zero
4:  sllv    $t3, $t3, $t4
    addu    $t2, $t2, $t3
    bnez    $t4, 3b
    addiu   $t4, $t4, -8
    sw      $t2, 0($a1)
    addiu   $a1, $a1, 4
    lw      $v0, 0($a0)
    addiu   $a0, $a0, 4
    addiu   $t1, $t1, -1
    bnez    $t1, 2b
    nop
    move    $v1, $v0
    lw      $v0, 0($a0)
    b       1b
    addiu   $a0, $a0, 4
9:  sll     $v1, $v1, 15
    lw      $a0, 0($sp)
    lw      $a1, 4($sp)
    lw      $t0, 8($sp)
    lw      $t1, 12($sp)
    lw      $t2, 16($sp)
    lw      $t3, 20($sp)
    lw      $t4, 24($sp)
    jr      $ra
    addiu   $sp, $sp, 32
