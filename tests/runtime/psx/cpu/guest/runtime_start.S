#include "runtime_guest.h"
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    .word run_break
    .word run_syscall
    .word spin
    .word jump_nowhere
    .word read_timer
    .word call_double
    .word double_it
    .word frame_loop
    .word vsync
    .word halt
    .word sum_to
    .word call_bios
    .word call_zero
    .word project
    .word move_sxy2
    .word hardware
    .word hardware_interpreted
    .word copy_words
    .word project_store
    .word load_trz
    .word read_gpustat
    .word mix
    .word call_mix
    .word call_register_loop
    .word narrow_stores
    .word narrow_stores_interpreted

    .text
run_break:
    addiu   $v0, $zero, 5
    addiu   $v1, $zero, 6
    break   1, 2
    nop

run_syscall:
    syscall
    addiu   $v0, $zero, 9
    break
    nop

spin:
    addiu   $t0, $t0, 1
    b       spin
    nop

jump_nowhere:
    lui     $t0, 0x1F00
    jr      $t0
    nop

read_timer:
    nop
    nop
    nop
    nop
    nop
    lui     $t0, 0x1F80
    lw      $v0, 0x1120($t0)
    nop
    break
    nop

call_double:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    jal     double_it
    nop
    addiu   $v0, $v0, 1
    lw      $ra, 4($sp)
    jr      $ra
    addiu   $sp, $sp, 8

double_it:
    jr      $ra
    sll     $v0, $a0, 1

frame_loop:
    addiu   $sp, $sp, -16
    sw      $ra, 12($sp)
    sw      $s0, 8($sp)
    sw      $s1, 4($sp)
    move    $s0, $zero
    move    $s1, $a0
1:  jal     vsync
    nop
    addiu   $s0, $s0, 1
    bne     $s0, $s1, 1b
    nop
    move    $v0, $s0
    lw      $s1, 4($sp)
    lw      $s0, 8($sp)
    lw      $ra, 12($sp)
    jr      $ra
    addiu   $sp, $sp, 16

vsync:
    jr      $ra
    nop

halt:
    break
    nop

call_bios:
    addiu   $t2, $zero, 0xA0
    jr      $t2
    nop

call_zero:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    jal     0x80000000
    nop
    addiu   $v0, $zero, 77
    lw      $ra, 4($sp)
    jr      $ra
    addiu   $sp, $sp, 8

project:
    mtc2    $a0, $0
    mtc2    $a1, $1
    nop
    nop
    cop2    0x0180001
    nop
    nop
    mfc2    $v0, $14
    mfc2    $v1, $19
    jr      $ra
    nop

move_sxy2:
    mtc2    $a0, $14
    jr      $ra
    nop

    .macro hardware_accesses
    addiu   $t0, $zero, -1
    addiu   $t1, $zero, -1
    addiu   $t2, $zero, -1
    addiu   $t3, $zero, -1
    addiu   $t4, $zero, -1
    addiu   $t5, $zero, -1
    addiu   $t6, $zero, -1
    lb      $t0, 0($a0)
    lbu     $t1, 1($a0)
    lh      $t2, 2($a0)
    lhu     $t3, 6($a0)
    lw      $t4, 8($a0)
    lwl     $t5, 15($a0)
    lwr     $t6, 12($a0)
    sb      $a1, 0($a0)
    sh      $a1, 2($a0)
    sw      $a1, 4($a0)
    swl     $a1, 11($a0)
    swr     $a1, 8($a0)
    or      $v0, $t0, $t1
    or      $v0, $v0, $t2
    or      $v0, $v0, $t3
    or      $v0, $v0, $t4
    or      $v0, $v0, $t5
    or      $v0, $v0, $t6
    .endm

narrow_stores:
    sb      $a1, 0($a0)
    sh      $a1, 0($a2)
    j       halt
    nop

narrow_stores_interpreted:
    lui     $t9, %hi(1f)
    sb      $a1, 0($a0)
    sh      $a1, 0($a2)
    sw      $zero, %lo(1f)($t9)
1:  nop
    j       halt
    nop

hardware:
    hardware_accesses
    j       halt
    nop

hardware_interpreted:
    lui     $t9, %hi(1f)
    hardware_accesses
    sw      $zero, %lo(1f)($t9)
1:  nop
    j       halt
    nop

copy_words:
    beqz    $a2, 2f
    nop
1:  lw      $t0, 0($a0)
    addiu   $a0, $a0, 4
    sw      $t0, 0($a1)
    addiu   $a2, $a2, -1
    bnez    $a2, 1b
    addiu   $a1, $a1, 4
2:  jr      $ra
    nop

project_store:
    mtc2    $a0, $0
    mtc2    $a1, $1
    nop
    nop
    cop2    0x0180001
    nop
    nop
    swc2    $14, 0($a2)
    mfc2    $t0, $14
    nop
    sw      $t0, 0($a3)
    jr      $ra
    nop

load_trz:
    lw      $t0, 0($a0)
    nop
    ctc2    $t0, $7
    jr      $ra
    nop

read_gpustat:
    lui     $t0, 0x1F80
    lw      $v0, 0x1814($t0)
    nop
    jr      $ra
    nop

mix:
    addiu   $sp, $sp, -16
    sw      $s0, 8($sp)
    sll     $s0, $a0, 1
    addu    $s0, $s0, $a0
    sw      $a0, 0($a1)
    lui     $t1, 0x1F80
    sw      $a0, 0x1128($t1)
    addiu   $v0, $s0, 1
    lw      $s0, 8($sp)
    jr      $ra
    addiu   $sp, $sp, 16

call_mix:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    jal     mix
    nop
    lw      $ra, 4($sp)
    jr      $ra
    addiu   $sp, $sp, 8

call_register_loop:
    la      $t9, register_loop
    jalr    $t9
    nop
    break
    nop

# Turns eight times in a loop of one block, its call register t9 one word
# short of the loop until the third turn moves it onto it.
register_loop:
    addiu   $t0, $zero, 0
    addiu   $t2, $zero, 8
    la      $t9, 1f - 4
1:  addiu   $t0, $t0, 1
    xori    $t1, $t0, 3
    sltiu   $t1, $t1, 1
    sll     $t1, $t1, 2
    addu    $t9, $t9, $t1
    bne     $t0, $t2, 1b
    nop
    jr      $ra
    nop
