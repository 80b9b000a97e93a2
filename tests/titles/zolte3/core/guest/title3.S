/* The third title's routines at their own addresses: a start-up routine,
   a boot prefix that waits out one logo hold counted in s5, a frame update
   that counts a counted screen's counter and waits its field, and logging
   stand-ins for the draw section's routines. */
#include "tests/titles/guest/stubs.h"

#define CLOCK        0x8006B480
#define STATE        0x8006E344
#define COUNTER      0x8006FBC4
#define COUNTED_STATE 7

    .set noreorder
    .set noat
    .section .text.start, "ax"
    LOG_CALL

    LOGGED(0x8001D274)
    LOGGED(0x8001D424)
    LOGGED(0x8001DC3C)
    LOGGED(0x8001DC5C)
    LOGGED(0x8001DD1C)
    LOGGED(0x8001E2A8)
    LOGGED(0x8001E2C8)
    LOGGED(0x8001E32C)
    LOGGED(0x8001E374)
    LOGGED(0x8001E394)
    LOGGED(0x8001E3F8)
    LOGGED(0x8001E460)  /* the state dispatch */
    LOGGED(0x8001E618)
    RETURNS(0x8001E638) /* the frame draw */

/* Two calls of the depth-bin flatten: from the second scene pass's return
   0x8001EA40, and from elsewhere. */
    AT(0x8001EA30)
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    jal     0x8004E664
    nop
    lw      $ra, 4($sp)
    nop
    jr      $ra
    addiu   $sp, $sp, 8

    AT(0x8001EA60)
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    jal     0x8004E664
    nop
    lw      $ra, 4($sp)
    nop
    jr      $ra
    addiu   $sp, $sp, 8

/* The field wait, resuming at 0x80020270. */
    AT(0x80020260)
field_wait:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    jal     vsync
    move    $a0, $zero
    lw      $ra, 4($sp)
    nop
    jr      $ra
    addiu   $sp, $sp, 8

/* The boot prefix: one logo hold of 164 fields. */
    AT(0x8002AB38)
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    jal     logo_hold
    nop
    lw      $ra, 4($sp)
    nop
    jr      $ra
    addiu   $sp, $sp, 8

    LOGGED(0x80030478)  /* the mobile walk */
    LOGGED(0x80031124)  /* the mobile drawer */
    LOGGED(0x8003CDA0)  /* the player drawer */
    LOGGED(0x8004E664)  /* the depth-bin flatten */
    LOGGED(0x8004E7AC)  /* the work-area clear */
    LOGGED(0x8004F178)  /* the second set-up step */
    LOGGED(0x8004F6C4)  /* the first set-up step */

/* The frame update: in the counted state one more on the counter, then the
   field wait. */
    AT(0x80055400)
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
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
2:  jal     field_wait
    nop
    lw      $ra, 4($sp)
    nop
    jr      $ra
    addiu   $sp, $sp, 8

    AT(0x80059444)
    .globl _start
_start:
#include "tests/titles/guest/crt0.inc"

    AT(0x8005956C)
vsync:
    jr      $ra
    nop

/* The first logo hold, resuming at 0x80074FD8: it ends once the clock is
   164 fields past the start kept in s5. The game's vertical-blank callback
   advances the clock; here the loop does. */
    AT(0x80074FB8)
logo_hold:
    addiu   $sp, $sp, -16
    sw      $ra, 12($sp)
    sw      $s5, 8($sp)
    lui     $t0, %hi(CLOCK)
    lw      $s5, %lo(CLOCK)($t0)
    nop
1:  jal     vsync
    move    $a0, $zero
    lui     $t0, %hi(CLOCK)
    lw      $t1, %lo(CLOCK)($t0)
    nop
    addiu   $t1, $t1, 1
    sw      $t1, %lo(CLOCK)($t0)
    subu    $t1, $t1, $s5
    sltiu   $t1, $t1, 164
    bnez    $t1, 1b
    nop
    lw      $s5, 8($sp)
    lw      $ra, 12($sp)
    nop
    jr      $ra
    addiu   $sp, $sp, 16

    LOGGED(0x80077CFC)  /* state 11's handler */
