# The first title's rescue star, flame breath and object shadow routines, as
# small stand-ins of the behaviour the natives reproduce:
# - the star: its whole draw (it has no cases);
# - the flame breath when no part is live: spill the borrowed registers,
#   place the anchor, load part 1's rotation, write the cursor back, answer
#   the anchor's view y and z;
# - the shadows of an empty near list: fill the scratchpad, write the cursor
#   back, leave v0 and v1 as they came.
# Registers the natives leave alone are saved below sp and put back; the
# tests name those stack words loose. GTE commands are written as words.
    .set noreorder
    .set noat

#define RTPS   .word 0x4A180001
#define MVMVA  .word 0x4A49E012

.macro save_temps
    sw      $at, -4($sp)
    sw      $t0, -8($sp)
    sw      $t1, -12($sp)
    sw      $t2, -16($sp)
    sw      $t3, -20($sp)
    sw      $t4, -24($sp)
    sw      $t5, -28($sp)
    sw      $t6, -32($sp)
    sw      $t7, -36($sp)
    sw      $t8, -40($sp)
    sw      $t9, -44($sp)
    mfhi    $t0
    sw      $t0, -48($sp)
    mflo    $t0
    sw      $t0, -52($sp)
.endm

.macro restore_temps
    lw      $t0, -48($sp)
    nop
    mthi    $t0
    lw      $t0, -52($sp)
    nop
    mtlo    $t0
    lw      $at, -4($sp)
    lw      $t0, -8($sp)
    lw      $t1, -12($sp)
    lw      $t2, -16($sp)
    lw      $t3, -20($sp)
    lw      $t4, -24($sp)
    lw      $t5, -28($sp)
    lw      $t6, -32($sp)
    lw      $t7, -36($sp)
    lw      $t8, -40($sp)
    lw      $t9, -44($sp)
.endm

# Loads five rotation words from \offset(\base) into GTE controls 0-4.
.macro load_rotation base, offset
    lw      $t1, \offset($\base)
    nop
    ctc2    $t1, $0
    lw      $t1, \offset+4($\base)
    nop
    ctc2    $t1, $1
    lw      $t1, \offset+8($\base)
    nop
    ctc2    $t1, $2
    lw      $t1, \offset+12($\base)
    nop
    ctc2    $t1, $3
    lw      $t1, \offset+16($\base)
    nop
    ctc2    $t1, $4
.endm

# Appends the packet at \reg to the overlay bin (the pair named by the word
# at 0x8007581C); t0 holds 0x80070000.
.macro link_overlay reg
    lw      $t2, 0x581C($t0)
    nop
    lw      $t3, 0($t2)
    nop
    beqz    $t3, 1f
    sw      \reg, 0($t2)
    sh      \reg, 0($t3)
    srl     $t5, \reg, 16
    b       2f
    sb      $t5, 2($t3)
1:
    sw      \reg, 4($t2)
2:
.endm

# Projects eight points of the star's circle from angle offset t4 down by 64
# bytes a step, shifted by t9, into the scratch words from t3; t6 holds r.
.macro project_points
    addiu   $t8, $t3, 32
3:
    addu    $t1, $t0, $t4
    lh      $t2, -0x3388($t1)
    lh      $t5, -0x3408($t1)
    nop
    mult    $t2, $t6
    mflo    $t2
    nop
    nop
    mult    $t5, $t6
    srav    $t2, $t2, $t9
    mtc2    $t2, $1
    mflo    $t5
    nop
    srav    $t5, $t5, $t9
    mtc2    $t5, $0
    nop
    nop
    RTPS
    nop
    nop
    swc2    $14, 0($t3)
    addiu   $t3, $t3, 4
    bne     $t3, $t8, 3b
    addiu   $t4, $t4, -64
.endm

    .section .text.start, "ax"
    .globl _start
# Sections start 16-byte aligned: the program is linked 4 bytes early.
    .space 4
_start:
rescue_star:
    save_temps
    lui     $t0, 0x8007
    load_rotation t0, 0x6DD0
    lw      $t1, 0x624C($t0)
    lw      $t2, 0x6DF8($t0)
    nop
    subu    $t1, $t1, $t2
    mtc2    $t1, $11
    lw      $t1, 0x6DFC($t0)
    lw      $t2, 0x6250($t0)
    nop
    subu    $t1, $t1, $t2
    mtc2    $t1, $9
    lw      $t1, 0x6E00($t0)
    lw      $t2, 0x6254($t0)
    nop
    subu    $t1, $t1, $t2
    mtc2    $t1, $10
    nop
    nop
    MVMVA
    nop
    nop
    mfc2    $t1, $25
    nop
    ctc2    $t1, $5
    mfc2    $t1, $26
    nop
    ctc2    $t1, $6
    mfc2    $t1, $27
    nop
    ctc2    $t1, $7
    load_rotation t0, 0x6258
    mtc2    $zero, $0
    mtc2    $zero, $1
    nop
    nop
    RTPS
    nop
    nop
    mfc2    $t7, $14

    lw      $t6, 0x626C($t0)
    lui     $t3, 0x1F80
    addiu   $t3, $t3, 4
    li      $t4, 448
    li      $t9, 12
    project_points
    lui     $t3, 0x1F80
    lw      $t1, 0x20($t3)
    nop
    sw      $t1, 0($t3)
    addiu   $t3, $t3, 0x24
    li      $t4, 480
    li      $t9, 10
    project_points

    lw      $t1, 0x57B0($t0)
    li      $t2, 0xE1000620
    sw      $zero, 8($t1)
    sw      $t2, 4($t1)
    lui     $t2, 0x0200
    sw      $t2, 0($t1)
    link_overlay $t1
    lbu     $t4, 0x6273($t0)
    li      $t5, 0x10101
    mult    $t4, $t5
    mflo    $t4
    lui     $t5, 0x2200
    or      $t4, $t4, $t5
    move    $t6, $t1
    lui     $t8, 0x1F80
    addiu   $t3, $t8, 32
    sw      $t3, -56($sp)
triangles:
    sw      $t4, 16($t6)
    lw      $t5, 0($t8)
    nop
    sw      $t5, 20($t6)
    lw      $t5, 4($t8)
    nop
    sw      $t5, 24($t6)
    lw      $t5, 36($t8)
    nop
    sw      $t5, 28($t6)
    lui     $t5, 0x0400
    sw      $t5, 12($t6)
    sw      $t4, 36($t6)
    lw      $t5, 0($t8)
    nop
    sw      $t5, 40($t6)
    lw      $t5, 4($t8)
    nop
    sw      $t5, 44($t6)
    sw      $t7, 48($t6)
    lui     $t5, 0x0400
    sw      $t5, 32($t6)
    addiu   $t9, $t6, 12
    link_overlay $t9
    addiu   $t9, $t6, 32
    link_overlay $t9
    addiu   $t6, $t6, 40
    lw      $t3, -56($sp)
    addiu   $t8, $t8, 4
    bne     $t8, $t3, triangles
    nop
    addiu   $t1, $t1, 332
    sw      $t1, 0x57B0($t0)
    restore_temps
    lui     $v0, 0x1F80
    ori     $v0, $v0, 0x44
    jr      $ra
    move    $v1, $v0

# The flame breath's entry lies 0x500 bytes further on.
    .org 4 + 0x500
flame:
    save_temps
    lui     $t0, 0x8007
    sw      $s0, 0x7DD8($t0)
    sw      $s1, 0x7DDC($t0)
    sw      $s2, 0x7DE0($t0)
    sw      $s3, 0x7DE4($t0)
    sw      $s4, 0x7DE8($t0)
    sw      $s5, 0x7DEC($t0)
    sw      $s6, 0x7DF0($t0)
    sw      $s7, 0x7DF4($t0)
    sw      $gp, 0x7DF8($t0)
    sw      $sp, 0x7DFC($t0)
    sw      $fp, 0x7E00($t0)
    sw      $ra, 0x7E04($t0)
    load_rotation t0, 0x6DD0
    ctc2    $zero, $5
    ctc2    $zero, $6
    ctc2    $zero, $7
    lui     $t3, 0x8008
    lw      $t1, -0x7938($t3)
    lw      $t2, 0x6DF8($t0)
    nop
    subu    $t1, $t1, $t2
    mtc2    $t1, $11
    lw      $t1, 0x6DFC($t0)
    lw      $t2, -0x7934($t3)
    nop
    subu    $t1, $t1, $t2
    mtc2    $t1, $9
    lw      $t1, 0x6E00($t0)
    lw      $t2, -0x7930($t3)
    nop
    subu    $t1, $t1, $t2
    mtc2    $t1, $10
    nop
    nop
    MVMVA
    nop
    nop
    mfc2    $t1, $27
    mfc2    $v0, $26
    mfc2    $t2, $25
    ctc2    $t1, $7
    ctc2    $v0, $6
    ctc2    $t2, $5
    move    $v1, $t1
    load_rotation t3, -0x7880
    lw      $t1, 0x57B0($t0)
    nop
    sw      $t1, 0x57B0($t0)
    restore_temps
    jr      $ra
    nop

# The shadows' entry lies 0x1728 bytes from the star's.
    .org 4 + 0x1728
shadows:
    save_temps
    lui     $t0, 0x8007
    lui     $t3, 0x1F80
    lw      $t1, 0x6DF8($t0)
    nop
    srl     $t1, $t1, 2
    sw      $t1, 0($t3)
    lw      $t1, 0x6DFC($t0)
    nop
    srl     $t1, $t1, 2
    sw      $t1, 4($t3)
    lw      $t1, 0x6E00($t0)
    nop
    srl     $t1, $t1, 2
    sw      $t1, 8($t3)
    addiu   $t2, $t0, 0x6DD0
    addiu   $t4, $t3, 0x0C
    addiu   $t5, $t3, 0x20
rotation:
    lw      $t1, 0($t2)
    addiu   $t2, $t2, 4
    sw      $t1, 0($t4)
    addiu   $t4, $t4, 4
    bne     $t4, $t5, rotation
    nop
    lw      $t1, 0x5EF8($t0)
    nop
    sw      $t1, 0x20($t3)
    lw      $t1, 0x5EFC($t0)
    nop
    sw      $t1, 0x24($t3)
    lw      $t1, 0x57B0($t0)
    nop
    sw      $t1, 0x28($t3)
    lw      $t1, 0x5820($t0)
    nop
    sw      $t1, 0x2C($t3)
    lw      $t1, 0x28($t3)
    nop
    sw      $t1, 0x57B0($t0)
    restore_temps
    jr      $ra
    nop
