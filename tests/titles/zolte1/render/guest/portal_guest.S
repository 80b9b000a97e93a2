# The sky routine as it behaves on a level sky of no sectors: spill the
# borrowed registers, load the culling rotation (a1) and no translation, end
# the visible-sector list, load the projection rotation (a2), step the packet
# cursor past the chain's head word and answer the projection rotation's
# second and third words. Then the portal routine on a level of no portals:
# the sky spin and tilt advance, then the level's sky subset (all sectors
# when the subset is not below the count), called from the game's call site;
# ra is kept in k0.
#include "tests/titles/zolte1/render/guest/spill.h"

    .set noreorder
    .section .text.start, "ax"
    .globl _start
# Sections start 16-byte aligned: the program is linked 8 bytes early.
    .space 8
_start:
sky:
    lui     $v0, 0x8007
    spill_borrowed

    lw      $v1, 0($a1)
    nop
    ctc2    $v1, $0
    lw      $v1, 4($a1)
    nop
    ctc2    $v1, $1
    lw      $v1, 8($a1)
    nop
    ctc2    $v1, $2
    lw      $v1, 12($a1)
    nop
    ctc2    $v1, $3
    lw      $v1, 16($a1)
    nop
    ctc2    $v1, $4
    ctc2    $zero, $5
    ctc2    $zero, $6
    ctc2    $zero, $7

    sw      $zero, -0x30C($v0)

    lw      $v1, 0($a2)
    nop
    ctc2    $v1, $0
    lw      $v1, 4($a2)
    nop
    ctc2    $v1, $1
    lw      $v1, 8($a2)
    nop
    ctc2    $v1, $2
    lw      $v1, 12($a2)
    nop
    ctc2    $v1, $3
    lw      $v1, 16($a2)
    nop
    ctc2    $v1, $4

    lw      $v1, 0x57B0($v0)
    nop
    addiu   $v1, $v1, 4
    sw      $v1, 0x57B0($v0)
    lw      $v0, 4($a2)
    lw      $v1, 8($a2)
    jr      $ra
    nop

# The portal routine's entry, 0x80050BD0.
    .org 8 + 0x2028
portals:
    lui     $a1, 0x8007
    lw      $a0, 0x5858($a1)
    nop
    addiu   $a0, $a0, 2
    andi    $a0, $a0, 0xFFF
    sw      $a0, 0x5858($a1)
    lw      $a0, 0x58FC($a1)
    nop
    addiu   $a0, $a0, 2
    andi    $a0, $a0, 0xFFF
    slti    $a2, $a0, 2049
    bnez    $a2, 2f
    nop
    addiu   $a0, $a0, -4096
2:  slti    $a2, $a0, 129
    bnez    $a2, 3f
    nop
    li      $a0, 128
3:  sw      $a0, 0x58FC($a1)
    lui     $a1, 0x8008
    lw      $a0, -0x91DC($a1)
    lw      $a2, -0x7A4C($a1)
    nop
    slt     $a2, $a0, $a2
    bnez    $a2, 1f
    nop
    li      $a0, -1
1:  lui     $a1, 0x8007
    ori     $a1, $a1, 0x6DE4
    lui     $a2, 0x8007
    ori     $a2, $a2, 0x6DD0
    move    $k0, $ra

# The call site: ra becomes 0x80051FB8.
    .org 8 + 0x3408
    jal     sky
    nop
    move    $ra, $k0
    jr      $ra
    nop
