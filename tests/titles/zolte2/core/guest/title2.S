/* The second title's routines at their own addresses: a start-up routine,
   a boot prefix that sets up the packet buffers and depth bins and waits out
   one logo hold, a frame update that counts a counted screen's counter,
   moves the camera and waits its frame's fields, a frame draw that builds
   the field's sprite through the game's draw path and hands the chain to
   the GPU, and logging stand-ins for the draw section's other routines and
   the strings image drawer. */
#include "tests/titles/guest/stubs.h"

#define CLOCK        0x80066618
#define HOLD_TARGET  0x80067E00
#define STATE        0x800681C8
#define COUNTER      0x800698EC
#define COUNTED_STATE 7

/* The game's words of its draw path. */
#define CURRENT_BUFFER  0x80066FC0
#define BUFFER_A        0x80069928
#define BUFFER_B        0x8006999C
#define POOL_START      112         /* a buffer record's packet pool */
#define PACKET_CURSOR   0x80067030
#define POOL_END        0x80067034
#define POOL_SIZE       0x80067170
#define FIRST_BIN       0x80066FFC  /* the depth bins: pairs of (last, first) */
#define LAST_BIN        0x80067168
#define OVERLAY_BIN     0x80067000
#define PACKET_POOL_END 0x8006B2A4
#define CAMERA_X        0x80067EAC

/* Where the boot prefix puts the pools and the bins. */
#define POOL_A          0x80100000
#define POOL_B          0x80108000
#define POOL_BYTES      0x8000
#define BINS            0x80110000  /* 513 pairs, as the draw's last bin says */
#define OVERLAY_PAIR    0x80111010
#define SPRITE_BIN      (BINS + 8 * 256)

/* The program's own knobs, which the tests set. */
#define KNOBS           0x80120000
#define FRAME_FIELDS    0   /* fields every frame waits; 0 is 1 */
#define CAMERA_STEP     4   /* added to the camera's x every frame */

/* Stores a constant into a guest word. */
#define SET_WORD(address, value) \
    li      $t1, value; \
    lui     $t0, %hi(address); \
    sw      $t1, %lo(address)($t0)

    .set noreorder
    .set noat
    .section .text.start, "ax"
    LOG_CALL

/* The boot prefix: the two packet buffers' pools, the depth bins, then one
   logo hold of 164 fields. */
    AT(0x80011E9C)
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    SET_WORD(BUFFER_A + POOL_START, POOL_A)
    SET_WORD(BUFFER_B + POOL_START, POOL_B)
    SET_WORD(PACKET_POOL_END, POOL_B + POOL_BYTES)
    SET_WORD(POOL_SIZE, POOL_BYTES)
    SET_WORD(CURRENT_BUFFER, BUFFER_A)
    SET_WORD(FIRST_BIN, BINS)
    SET_WORD(OVERLAY_BIN, OVERLAY_PAIR)
    jal     logo_hold
    nop
    lw      $ra, 4($sp)
    nop
    jr      $ra
    addiu   $sp, $sp, 8

/* The field: once a packet pool is set up, a green 16x16 sprite on row 40
   at the camera's x, put in front of the middle bin; then logged. */
    AT(0x80013A14)
    lui     $t0, %hi(PACKET_CURSOR)
    lw      $t1, %lo(PACKET_CURSOR)($t0)
    nop
    beqz    $t1, 2f
    addiu   $t2, $t1, 16
    sw      $t2, %lo(PACKET_CURSOR)($t0)
    li      $t3, 0x6000FF00
    sw      $t3, 4($t1)
    lui     $t3, %hi(CAMERA_X)
    lw      $t3, %lo(CAMERA_X)($t3)
    nop
    andi    $t3, $t3, 0xFFFF
    lui     $t4, 40
    or      $t3, $t3, $t4
    sw      $t3, 8($t1)
    li      $t3, (16 << 16) | 16
    sw      $t3, 12($t1)
    li      $t5, SPRITE_BIN
    lw      $t6, 4($t5)
    li      $t7, 0x00FFFFFF
    beqz    $t6, 1f
    nop
    and     $t7, $t6, $t7
1:  lui     $t8, 0x0300
    or      $t7, $t7, $t8
    sw      $t7, 0($t1)
    lw      $t6, 0($t5)
    sw      $t1, 4($t5)
    bnez    $t6, 2f
    nop
    sw      $t1, 0($t5)
2:  lui     $t9, 0x8001
    j       log_call
    ori     $t9, $t9, 0x3A14

    LOGGED(0x80013BC4)
    LOGGED(0x80014504)
    LOGGED(0x800145AC)
    LOGGED(0x800153F8)
    LOGGED(0x80015430)
    LOGGED(0x80015494)
    LOGGED(0x800154F8)
    LOGGED(0x80015540)
    LOGGED(0x80015560)
    LOGGED(0x80015580)
    LOGGED(0x800155A0)  /* the state dispatch */

/* The frame draw: to the idle buffer with its pool from the start, the two
   set-up steps, the field, the flatten; then the drawing area and offset
   and the flattened chain to the GPU. */
    AT(0x800156FC)
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    lui     $t0, %hi(CURRENT_BUFFER)
    lw      $t1, %lo(CURRENT_BUFFER)($t0)
    li      $t2, BUFFER_A
    bne     $t1, $t2, 1f
    nop
    li      $t2, BUFFER_B
1:  sw      $t2, %lo(CURRENT_BUFFER)($t0)
    lw      $t3, POOL_START($t2)
    lui     $t0, %hi(POOL_SIZE)
    lw      $t4, %lo(POOL_SIZE)($t0)
    lui     $t0, %hi(PACKET_CURSOR)
    sw      $t3, %lo(PACKET_CURSOR)($t0)
    addu    $t4, $t3, $t4
    lui     $t0, %hi(POOL_END)
    sw      $t4, %lo(POOL_END)($t0)
    lui     $t0, %hi(FIRST_BIN)
    lw      $t5, %lo(FIRST_BIN)($t0)
    nop
    addiu   $t5, $t5, 0x1000
    lui     $t0, %hi(LAST_BIN)
    sw      $t5, %lo(LAST_BIN)($t0)
    li      $a0, 0x80067EC8
    li      $a1, 0x80067E98
    li      $a2, 0x80067E84
    jal     0x8001C2F8
    nop
    li      $a0, 0x80067EB8
    li      $a1, 0x80067EAC
    jal     0x8001BDB0
    nop
    jal     0x80013A14
    move    $a0, $zero
    jal     0x8001B2A8
    li      $a0, 0x580
    beqz    $v0, 2f
    nop
    li      $t0, 0x1F801810
    li      $t1, 0xE3000000
    sw      $t1, 0($t0)
    li      $t1, 0xE4000000 | (239 << 10) | 319
    sw      $t1, 0($t0)
    li      $t1, 0xE5000000
    sw      $t1, 0($t0)
    li      $t0, 0x1F8010A0
    sw      $v0, 0($t0)
    li      $t1, 0x01000401
    sw      $t1, 8($t0)
2:  lw      $ra, 4($sp)
    nop
    jr      $ra
    addiu   $sp, $sp, 8

/* The frame update: in the counted state one more on the counter; the
   camera's step onto its x; then the frame's fields, each at the field
   wait. */
    AT(0x8001B140)
    addiu   $sp, $sp, -16
    sw      $ra, 12($sp)
    sw      $s1, 8($sp)
    li      $t0, STATE
    lw      $t1, 0($t0)
    li      $t2, COUNTED_STATE
    bne     $t1, $t2, 2f
    nop
    li      $t0, COUNTER
    lw      $t1, 0($t0)
    nop
    addiu   $t1, $t1, 1
    sw      $t1, 0($t0)
2:  lui     $t0, %hi(KNOBS)
    lw      $t1, %lo(KNOBS + CAMERA_STEP)($t0)
    lui     $t2, %hi(CAMERA_X)
    lw      $t3, %lo(CAMERA_X)($t2)
    lw      $s1, %lo(KNOBS + FRAME_FIELDS)($t0)
    addu    $t3, $t3, $t1
    sw      $t3, %lo(CAMERA_X)($t2)
3:  jal     field_wait
    nop
    addiu   $s1, $s1, -1
    bgtz    $s1, 3b
    nop
    lw      $ra, 12($sp)
    lw      $s1, 8($sp)
    jr      $ra
    addiu   $sp, $sp, 16

/* The flatten: the bins from the last pair down to the first linked into one
   chain, each emptied on the way; answers the chain's head, 0 when every
   bin was empty. */
    AT(0x8001B2A8)
    lui     $t0, %hi(FIRST_BIN)
    lw      $t1, %lo(FIRST_BIN)($t0)
    lui     $t0, %hi(LAST_BIN)
    lw      $t2, %lo(LAST_BIN)($t0)
    move    $v0, $zero
    move    $t3, $zero
    li      $t7, 0xFF000000
    li      $t8, 0x00FFFFFF
    subu    $t9, $t2, $t1
    bltz    $t9, 5f
    srl     $t9, $t9, 3
    addiu   $t9, $t9, 1
1:  lw      $t5, 4($t2)
    nop
    beqz    $t5, 4f
    nop
    beqz    $t3, 2f
    nop
    lw      $t6, 0($t3)
    nop
    and     $t6, $t6, $t7
    and     $t4, $t5, $t8
    or      $t6, $t6, $t4
    b       3f
    sw      $t6, 0($t3)
2:  move    $v0, $t5
3:  lw      $t3, 0($t2)
    sw      $zero, 0($t2)
    sw      $zero, 4($t2)
4:  addiu   $t9, $t9, -1
    bgtz    $t9, 1b
    addiu   $t2, $t2, -8
5:  beqz    $t3, 6f
    nop
    lw      $t6, 0($t3)
    nop
    and     $t6, $t6, $t7
    or      $t6, $t6, $t8
    sw      $t6, 0($t3)
6:  jr      $ra
    nop
    LOGGED(0x8001BDB0)  /* the second set-up step */
    LOGGED(0x8001C2F8)  /* the first set-up step */

/* The field wait, resuming at 0x8004D918. */
    AT(0x8004D908)
field_wait:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    jal     vsync
    move    $a0, $zero
    lw      $ra, 4($sp)
    nop
    jr      $ra
    addiu   $sp, $sp, 8

    AT(0x8005478C)
    .globl _start
_start:
#include "tests/titles/guest/crt0.inc"

    AT(0x80058EDC)
vsync:
    jr      $ra
    nop

/* The first logo hold, resuming at 0x8007750C: it ends once the clock is
   164 fields past the start kept in the hold's target word. The game's
   vertical-blank callback advances the clock; here the loop does. */
    AT(0x800774E8)
logo_hold:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    lui     $t0, %hi(CLOCK)
    lw      $t1, %lo(CLOCK)($t0)
    nop
    sw      $t1, %lo(HOLD_TARGET)($t0)
    nop
1:  jal     vsync
    move    $a0, $zero
    lui     $t0, %hi(CLOCK)
    lw      $t1, %lo(CLOCK)($t0)
    nop
    addiu   $t1, $t1, 1
    sw      $t1, %lo(CLOCK)($t0)
    lw      $t2, %lo(HOLD_TARGET)($t0)
    nop
    subu    $t1, $t1, $t2
    sltiu   $t1, $t1, 164
    bnez    $t1, 1b
    nop
    lw      $ra, 4($sp)
    nop
    jr      $ra
    addiu   $sp, $sp, 8

    LOGGED(0x80079878)  /* the strings image drawer */
