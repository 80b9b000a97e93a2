/* The second title's routines at their own addresses: a start-up routine,
   a boot prefix that waits out one logo hold, a frame update that counts a
   counted screen's counter and waits its field, and logging stand-ins for
   the draw section's routines and the strings image drawer. */
#include "tests/titles/guest/stubs.h"

#define CLOCK        0x80066618
#define HOLD_TARGET  0x80067E00
#define STATE        0x800681C8
#define COUNTER      0x800698EC
#define COUNTED_STATE 7

    .set noreorder
    .set noat
    .section .text.start, "ax"
    LOG_CALL

/* The boot prefix: one logo hold of 164 fields. */
    AT(0x80011E9C)
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    jal     logo_hold
    nop
    lw      $ra, 4($sp)
    nop
    jr      $ra
    addiu   $sp, $sp, 8

    LOGGED(0x80013A14)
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
    RETURNS(0x800156FC) /* the frame draw */

/* The frame update: in the counted state one more on the counter, then the
   field wait. */
    AT(0x8001B140)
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

    LOGGED(0x8001B2A8)  /* the depth-bin flatten */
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
