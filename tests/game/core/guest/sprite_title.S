/* A synthetic title that draws a moving chain of sprites. Each update moves
   the chain STEP pixels right and waits WAITS fields; each draw builds the
   chain with `build` and hands it to the GPU's linked-list DMA. The words at
   DATA are the tests' knobs; the table at the base gives every address. */
#define DATA 0x80100000
#define X       0   /* the left edge of the first sprite */
#define STEP    4
#define WAITS   8   /* fields per update, at least 1 */
#define HEAD   12   /* the head link `build` left */
#define UPLOAD 16   /* not 0: the chain also uploads two pixels to VRAM */
#define TOUCH  20   /* not 0: `build` reads the GPU status port */
#define CHAIN 0x80100400
#define SPRITES 3

    .section .text.start, "ax"
    .globl _start
_start:
    .word vsync
    .word boot_prefix
    .word frame_update
    .word frame_draw
    .word update_wait
    .word build
    .word DATA
    .word CHAIN

/* Reorder mode: the assembler fills branch and load delay slots. */
    .text
vsync:
    jr      $ra

boot_prefix:
    jr      $ra

frame_update:
    addiu   $sp, $sp, -16
    sw      $ra, 12($sp)
    sw      $s0, 8($sp)
    sw      $s1, 4($sp)
    li      $s0, DATA
    lw      $t0, X($s0)
    lw      $t1, STEP($s0)
    addu    $t0, $t0, $t1
    sw      $t0, X($s0)
    lw      $s1, WAITS($s0)
1:
    addiu   $s1, $s1, -1
    blez    $s1, 2f
    move    $a0, $zero
    jal     vsync
    b       1b
2:
    move    $a0, $zero
    jal     vsync
    .globl update_wait
update_wait:
    lw      $s1, 4($sp)
    lw      $s0, 8($sp)
    lw      $ra, 12($sp)
    addiu   $sp, $sp, 16
    jr      $ra

/* Node 0 sets the drawing area and offset; nodes 1..SPRITES are 16x16
   sprites 24 pixels apart on row 40; an optional upload node follows. The
   head link goes to v0 and to HEAD. */
build:
    li      $t9, DATA
    lw      $t0, TOUCH($t9)
    beqz    $t0, 1f
    li      $t1, 0x1F801814
    lw      $t1, 0($t1)
1:
    li      $t0, CHAIN
    /* node 0: header with 3 words, link to node 1 */
    li      $t1, 0x03000000 | ((CHAIN + 0x20) & 0xFFFFFF)
    sw      $t1, 0($t0)
    li      $t1, 0xE3000000
    sw      $t1, 4($t0)
    li      $t1, 0xE4000000 | (239 << 10) | 319
    sw      $t1, 8($t0)
    li      $t1, 0xE5000000
    sw      $t1, 12($t0)
    lw      $t2, X($t9)          /* x of the sprite */
    li      $t3, 0               /* sprite index */
    addiu   $t4, $t0, 0x20       /* node address */
2:
    addiu   $t5, $t4, 0x20       /* next node */
    li      $t6, 0xFFFFFF
    and     $t5, $t5, $t6
    li      $t6, 0x03000000
    or      $t5, $t5, $t6
    sw      $t5, 0($t4)
    li      $t6, 0x6000FF00      /* a green sprite of variable size */
    sw      $t6, 4($t4)
    li      $t6, 0xFFFF
    and     $t6, $t2, $t6
    lui     $t7, 40
    or      $t6, $t6, $t7
    sw      $t6, 8($t4)
    li      $t6, (16 << 16) | 16
    sw      $t6, 12($t4)
    addiu   $t2, $t2, 24
    addiu   $t3, $t3, 1
    addiu   $t4, $t4, 0x20
    li      $t6, SPRITES
    bne     $t3, $t6, 2b
    /* t4 is the node after the last sprite: an upload or the end */
    lw      $t0, UPLOAD($t9)
    beqz    $t0, 3f
    li      $t6, 0x04000000 | 0xFFFFFF
    sw      $t6, 0($t4)
    li      $t6, 0xA0000000
    sw      $t6, 4($t4)
    li      $t6, (300 << 16) | 0
    sw      $t6, 8($t4)
    li      $t6, (1 << 16) | 2
    sw      $t6, 12($t4)
    li      $t6, 0x7FFF001F
    sw      $t6, 16($t4)
    b       4f
3:
    /* the last sprite ends the chain */
    addiu   $t4, $t4, -0x20
    lw      $t6, 0($t4)
    li      $t7, 0xFF000000
    and     $t6, $t6, $t7
    li      $t7, 0xFFFFFF
    or      $t6, $t6, $t7
    sw      $t6, 0($t4)
4:
    li      $v0, CHAIN
    sw      $v0, HEAD($t9)
    jr      $ra

frame_draw:
    addiu   $sp, $sp, -8
    sw      $ra, 4($sp)
    jal     build
    li      $t0, 0x1F8010A0
    sw      $v0, 0($t0)
    li      $t1, 0x01000401
    sw      $t1, 8($t0)
    lw      $ra, 4($sp)
    addiu   $sp, $sp, 8
    jr      $ra
