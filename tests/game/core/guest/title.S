/* A synthetic title: a boot prefix that waits on vertical blanks through
   VSync, a per-frame update with its field wait and a draw, and guest
   vertical-blank roots. Counts live at DATA, which the tests set and read.
   The table at the base gives the tests every address they need. */
/* Above the program and outside its code image (the recompiler may take
   words inside an image for constants), clear of the kernel's low RAM. */
#define DATA 0x80100000
#define COUNTER      0   /* the vertical-blank counter the roots advance */
#define BOOT_FIELDS  4   /* waits left in the boot prefix */
#define YIELDS       8   /* yields the next update makes before it waits */
#define EXTRA_WAITS 12   /* waits the next update makes before its field wait */
#define UPDATES     16
#define DRAWS       20

    .section .text.start, "ax"
    .globl _start
_start:
    .word vsync
    .word boot_prefix
    .word frame_update
    .word frame_draw
    .word update_wait
    .word yield
    .word root_once
    .word root_twice
    .word root_none
    .word DATA

/* Reorder mode: the assembler fills branch and load delay slots. */
    .text
    .globl vsync
vsync:
    jr      $ra

yield:
    jr      $ra

root_once:
    li      $t0, DATA
    lw      $t1, COUNTER($t0)
    addiu   $t1, $t1, 1
    sw      $t1, COUNTER($t0)
    jr      $ra

root_twice:
    li      $t0, DATA
    lw      $t1, COUNTER($t0)
    addiu   $t1, $t1, 2
    sw      $t1, COUNTER($t0)
    jr      $ra

root_none:
    jr      $ra

/* Falls through, one less left in the word at `offset`(s0), while it was not
   0; branches to `done` once it is. */
#define COUNT_DOWN(offset, done) \
    lw      $t0, offset($s0); \
    beqz    $t0, done; \
    addiu   $t0, $t0, -1; \
    sw      $t0, offset($s0)

boot_prefix:
    addiu   $sp, $sp, -16
    sw      $ra, 12($sp)
    sw      $s0, 8($sp)
    li      $s0, DATA
1:
    COUNT_DOWN(BOOT_FIELDS, 2f)
    move    $a0, $zero
    jal     vsync
    b       1b
2:
    lw      $s0, 8($sp)
    lw      $ra, 12($sp)
    addiu   $sp, $sp, 16
    jr      $ra

frame_update:
    addiu   $sp, $sp, -16
    sw      $ra, 12($sp)
    sw      $s0, 8($sp)
    li      $s0, DATA
    lw      $t0, UPDATES($s0)
    addiu   $t0, $t0, 1
    sw      $t0, UPDATES($s0)
1:
    COUNT_DOWN(YIELDS, 2f)
    jal     yield
    b       1b
2:
    COUNT_DOWN(EXTRA_WAITS, 3f)
    move    $a0, $zero
    jal     vsync
    b       2b
3:
    move    $a0, $zero
    jal     vsync
    .globl update_wait
update_wait:
    lw      $s0, 8($sp)
    lw      $ra, 12($sp)
    addiu   $sp, $sp, 16
    jr      $ra

frame_draw:
    li      $t0, DATA
    lw      $t1, DRAWS($t0)
    addiu   $t1, $t1, 1
    sw      $t1, DRAWS($t0)
    jr      $ra
