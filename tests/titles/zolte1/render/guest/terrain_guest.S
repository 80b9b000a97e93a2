# The terrain drawer as it behaves on a level of no sectors (a0 < 0): spill
# the borrowed registers, load the classification rotation, clear the
# visibility table, end the near and far sector lists, load the camera
# rotation and the camera position / 4, end the split lists, start the
# resplit queue empty, write the primitive cursor back, and answer the
# camera's second and third words / 4 in v0 and v1. Only v0 and v1 are used.
#include "tests/titles/zolte1/render/guest/spill.h"

    .set noreorder
    .set noat
    .section .text.start, "ax"
    .globl _start
_start:
terrain_drawer:
    lui     $v0, 0x8007
    spill_borrowed

    lw      $v1, 0x6DE4($v0)
    nop
    ctc2    $v1, $0
    lw      $v1, 0x6DE8($v0)
    nop
    ctc2    $v1, $1
    lw      $v1, 0x6DEC($v0)
    nop
    ctc2    $v1, $2
    lw      $v1, 0x6DF0($v0)
    nop
    ctc2    $v1, $3
    lw      $v1, 0x6DF4($v0)
    nop
    ctc2    $v1, $4
    ctc2    $zero, $5
    ctc2    $zero, $6
    ctc2    $zero, $7

    addiu   $v0, $v0, 0x71C8
    addiu   $v1, $v0, 256
clear:
    sw      $zero, 0($v0)
    addiu   $v0, $v0, 4
    bne     $v0, $v1, clear
    nop

    lui     $v0, 0x8007
    sw      $zero, 0x1CF4($v0)
    sw      $zero, 0x18F4($v0)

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

    lw      $v1, 0x6DF8($v0)
    nop
    srl     $v1, $v1, 2
    ctc2    $v1, $13
    lw      $v1, 0x6DFC($v0)
    nop
    srl     $v1, $v1, 2
    ctc2    $v1, $14
    lw      $v1, 0x6E00($v0)
    nop
    srl     $v1, $v1, 2
    ctc2    $v1, $15

    sw      $zero, 0x1CF4($v0)
    sw      $zero, 0x1AF4($v0)
    lui     $v1, 0x1F80
    ori     $v0, $v0, 0x1CF4
    sw      $v0, 0x3FC($v1)

    lui     $v0, 0x8007
    lw      $v1, 0x57B0($v0)
    nop
    sw      $v1, 0x57B0($v0)
    lw      $v1, 0x6E00($v0)
    lw      $v0, 0x6DFC($v0)
    srl     $v1, $v1, 2
    jr      $ra
    srl     $v0, $v0, 2
