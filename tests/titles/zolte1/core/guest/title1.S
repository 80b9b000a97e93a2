/* A synthetic first title: stub routines at the fixed addresses the
   title's runtime calls, with counters and switches at DATA that the tests
   set and read. Linked at 0x80010000 like the game; AT places a routine. */
#define BASE 0x80010000
#define AT(address) .org (address) - BASE

#define DATA 0x801E0000
#define UPDATES       0   /* guest updates run */
#define DRAWS         4   /* guest draws that returned */
#define CHAIN         8   /* updates left that set the state switch */
#define UPDATE_SPIN  12   /* loop iterations each update burns */
#define DRAW_SPIN    16   /* non-zero: the draw waits for vertical blanks forever */
#define FADES        20   /* fade fields drawn; their levels at FADE_LOG */
#define RESETS       24   /* player resets */
#define RETURNS      28   /* return-home glides finished */
#define LOADS        32   /* loader steps; the last argument at LOAD_ARG */
#define LOAD_ARG     36
#define CARDS        40   /* intro card exits */
#define LOADER_GROWS 44   /* loader steps that still advance the load stage */
#define FADE_LOG  0x100   /* 64 words */
#define STEPS        48   /* draw-section steps run; their addresses at STEP_LOG */
#define FINISH_ARG   52   /* the draw finish's argument */
#define FADE_ARG     56   /* the screen fade's level (a1) */
#define LINK_ARG     60   /* the fog link's first argument */
#define STEP_LOG  0x200   /* 32 words */
#define HEAD      0x300   /* an empty chain the draw finish answers */
#define FOG       0x340   /* the exit fog packet */
#define SITES     0x400   /* {routine, a0} pairs the frame draw calls, ended by a 0 routine (at most 8) */
#define LIST_HEAD 0x440   /* non-zero: the chain the frame draw hands the GPU */
#define BIN_COUNT 0x444   /* non-zero: the draw finish links that many bins, and its chain goes to the GPU */
#define SITE_ARGS 0x448   /* a1 and a2 every routine at SITES is called with */
#define FIRST_BIN_WORD 0x80075820
#define PRIMITIVE_CURSOR 0x800757B0

#define STATE_SWITCH 0x8007579C
#define LOAD_STAGE   0x80075864
#define STAGE_LOADED 0x8007576C   /* how far stage 5 has come */

    .set reorder
    .section .text.start, "ax"
    .globl _start
_start:
    .word DATA

#define STUB(address) AT(address); jr $ra

/* Notes a draw-section step in STEP_LOG; leaves DATA in t0. */
#define LOG(id) \
    li      $t0, DATA; \
    lw      $t1, STEPS($t0); \
    andi    $t2, $t1, 31; \
    sll     $t2, $t2, 2; \
    addu    $t2, $t2, $t0; \
    li      $t3, id; \
    sw      $t3, STEP_LOG($t2); \
    addiu   $t1, $t1, 1; \
    sw      $t1, STEPS($t0)

/* A draw step that logs and returns. */
#define STEP(address) AT(address); LOG(address); jr $ra
/* A stretch from `address` that logs and runs on to `stop`. */
#define STRETCH(address, stop) AT(address); LOG(address); j stop; AT(stop); jr $ra

#define COUNT(offset) \
    li      $t0, DATA; \
    lw      $t1, offset($t0); \
    addiu   $t1, $t1, 1; \
    sw      $t1, offset($t0)

    STUB(0x800122A8)
    STUB(0x800123C8)
    STUB(0x80012460)
    STUB(0x80012480)
    STUB(0x8001250C)
    STUB(0x8001256C)

/* The load loop: one load stage per iteration. */
    AT(0x80014564)
    li      $t0, LOAD_STAGE
    lw      $t1, 0($t0)
    addiu   $t1, $t1, 1
    sw      $t1, 0($t0)
    jr      $ra

/* The loader step: while LOADER_GROWS allows, advances the load stage, or
   inside stage 5 that stage's own progress word. */
    AT(0x80015370)
    COUNT(LOADS)
    sw      $a0, LOAD_ARG($t0)
    lw      $t1, LOADER_GROWS($t0)
    beqz    $t1, 1f
    addiu   $t1, $t1, -1
    sw      $t1, LOADER_GROWS($t0)
    li      $t0, LOAD_STAGE
    lw      $t1, 0($t0)
    li      $t2, 5
    bne     $t1, $t2, 2f
    li      $t0, STAGE_LOADED
    lw      $t1, 0($t0)
2:  addiu   $t1, $t1, 1
    sw      $t1, 0($t0)
1:  jr      $ra

    STUB(0x80016500)
/* The draw finish: links the chains of the first a0 bins (at most 2048)
   named by the first-bin word, the farthest bin first, into one chain that
   ends at an empty node, and answers its head. A bin is the pair {last
   primitive, first primitive}. */
    AT(0x80016784)
    LOG(0x80016784)
    sw      $a0, FINISH_ARG($t0)
    li      $t1, 0x00FFFFFF
    sw      $t1, HEAD($t0)
    addiu   $v0, $t0, HEAD
    li      $t2, FIRST_BIN_WORD
    lw      $t2, 0($t2)
    beqz    $t2, 3f
    sltiu   $t4, $a0, 2049
    bnez    $t4, 1f
    li      $a0, 2048
1:  move    $t3, $zero
2:  sltu    $t4, $t3, $a0
    beqz    $t4, 3f
    sll     $t4, $t3, 3
    addu    $t4, $t4, $t2
    lw      $t5, 4($t4)
    addiu   $t3, $t3, 1
    beqz    $t5, 2b
    lw      $t6, 0($t4)
    lw      $t7, 0($t6)
    li      $t8, 0xFF000000
    and     $t7, $t7, $t8
    li      $t8, 0x00FFFFFF
    and     $t9, $v0, $t8
    or      $t7, $t7, $t9
    sw      $t7, 0($t6)
    move    $v0, $t5
    b       2b
3:  jr      $ra

    STUB(0x80016914)
    STUB(0x80016958)

/* The exit fog's colour. */
    AT(0x80017E54)
    LOG(0x80017E54)
    li      $v0, 0xAB123456
    jr      $ra

/* The fade: logs its level (a2). */
    AT(0x80017F24)
    COUNT(FADES)
    addiu   $t1, $t1, -1
    andi    $t1, $t1, 63
    sll     $t1, $t1, 2
    addu    $t1, $t1, $t0
    sw      $a2, FADE_LOG($t1)
    jr      $ra

    STEP(0x80018908)
    STEP(0x800189F0)

/* The cinematic letterbox: two black bars of the bar height's lines at the
   primitive cursor, the second ending a chain, with the cursor moved past
   them. */
    AT(0x80018F30)
    li      $t0, PRIMITIVE_CURSOR
    lw      $t1, 0($t0)
    li      $t3, 0x800756C0
    lw      $t3, 0($t3)
    addiu   $t2, $t1, 16
    li      $t4, 0x00FFFFFF
    and     $t2, $t2, $t4
    li      $t4, 0x03000000
    or      $t2, $t2, $t4
    sw      $t2, 0($t1)
    li      $t2, 0x60000000
    sw      $t2, 4($t1)
    sw      $zero, 8($t1)
    sll     $t5, $t3, 16
    ori     $t5, $t5, 320
    sw      $t5, 12($t1)
    li      $t2, 0x03FFFFFF
    sw      $t2, 16($t1)
    li      $t2, 0x60000000
    sw      $t2, 20($t1)
    li      $t6, 240
    subu    $t6, $t6, $t3
    sll     $t6, $t6, 16
    sw      $t6, 24($t1)
    sw      $t5, 28($t1)
    addiu   $t1, $t1, 32
    sw      $t1, 0($t0)
    jr      $ra

/* The screen fade: keeps its level. */
    AT(0x800190D4)
    LOG(0x800190D4)
    sw      $a1, FADE_ARG($t0)
    jr      $ra

/* The HUD quad: a textured quad at the primitive cursor, ending a chain,
   with the cursor moved past it. */
    AT(0x8001919C)
    li      $t0, PRIMITIVE_CURSOR
    lw      $t1, 0($t0)
    li      $t2, 0x09FFFFFF
    sw      $t2, 0($t1)
    li      $t2, 0x2C808080
    sw      $t2, 4($t1)
    li      $t2, 0x00200020
    sw      $t2, 8($t1)
    sw      $zero, 12($t1)
    li      $t2, 0x00200060
    sw      $t2, 16($t1)
    sw      $zero, 20($t1)
    li      $t2, 0x00500020
    sw      $t2, 24($t1)
    sw      $zero, 28($t1)
    li      $t2, 0x00500060
    sw      $t2, 32($t1)
    sw      $zero, 36($t1)
    addiu   $t1, $t1, 40
    sw      $t1, 0($t0)
    jr      $ra

    STEP(0x80019300)
    STEP(0x80019698)
    STRETCH(0x8001A050, 0x8001A334)

/* The pause draw: hands its chain to the GPU on the way. */
    AT(0x8001A40C)
    LOG(0x8001A40C)
    jal     0x8005FDD8
    LOG(0x8001A410)
    j       0x8001C598
    AT(0x8001C598)
    jr      $ra

/* The level exit draw: the fog packet is the GPU call's argument; without
   the exit flag it also waits for the GPU and resets it. */
    AT(0x8001C694)
    LOG(0x8001C694)
    addiu   $a0, $t0, FOG
    jal     0x8005FDD8
    LOG(0x8001C698)
    li      $t1, 0x800758B8
    lw      $t1, 0($t1)
    bnez    $t1, 1f
    jal     0x8005FA28
    jal     0x8005F764
1:  j       0x8001C96C
    AT(0x8001C96C)
    jr      $ra

/* The guardian draw: its shrink step at 0x8001D31C. */
    AT(0x8001CFDC)
    LOG(0x8001CFDC)
    j       0x8001D31C
    AT(0x8001D31C)
    LOG(0x8001D31C)
    j       0x8001D438
    AT(0x8001D438)
    LOG(0x8001D438)
    j       0x8001D644
    AT(0x8001D644)
    jr      $ra

    STRETCH(0x8001D718, 0x8001E168)
    STRETCH(0x8001E24C, 0x8001E5E4)
    STRETCH(0x8001E9C8, 0x8001EA88)
    STRETCH(0x8001EB80, 0x8001ECA4)

/* The frame draw: waits for one vertical blank (forever with DRAW_SPIN),
   calls the routines at SITES (a1 and a2 from SITE_ARGS), then hands
   LIST_HEAD's chain to the GPU by a linked-list transfer on DMA channel 2. */
    AT(0x8001ED5C)
    addiu   $sp, $sp, -16
    sw      $ra, 12($sp)
    sw      $s0, 8($sp)
    sw      $s1, 4($sp)
1:  move    $a0, $zero
    jal     vsync
    li      $t0, DATA
    lw      $t1, DRAW_SPIN($t0)
    bnez    $t1, 1b
    li      $s0, DATA + SITES
    li      $s1, 8
2:  lw      $t9, 0($s0)
    beqz    $t9, 3f
    lw      $a0, 4($s0)
    li      $t0, DATA
    lw      $a1, SITE_ARGS($t0)
    lw      $a2, SITE_ARGS+4($t0)
    jalr    $t9
    addiu   $s0, $s0, 8
    addiu   $s1, $s1, -1
    bnez    $s1, 2b
3:  li      $t0, DATA
    lw      $a0, BIN_COUNT($t0)
    lw      $t1, LIST_HEAD($t0)
    beqz    $a0, 5f
    jal     0x80016784
    move    $t1, $v0
5:  beqz    $t1, 4f
    li      $t2, 0x1F801000
    sw      $t1, 0xA0($t2)
    sw      $zero, 0xA4($t2)
    li      $t3, 0x01000401
    sw      $t3, 0xA8($t2)
4:  COUNT(DRAWS)
    lw      $s1, 4($sp)
    lw      $s0, 8($sp)
    lw      $ra, 12($sp)
    addiu   $sp, $sp, 16
    jr      $ra

    STEP(0x8002B9CC)

    AT(0x8002C664)
    COUNT(RETURNS)
    jr      $ra

    STUB(0x8002D170)
    STUB(0x8002D338)
    STUB(0x8002DA74)
    STUB(0x8002DF9C)

/* The intro card routine's exit path: unwinds the frame its prologue built. */
    AT(0x8003304C)
    COUNT(CARDS)
    lw      $ra, 52($sp)
    lw      $s2, 48($sp)
    lw      $s1, 44($sp)
    lw      $s0, 40($sp)
    addiu   $sp, $sp, 56
    jr      $ra

/* The frame update: burns UPDATE_SPIN iterations, then sets the state
   switch while CHAIN lasts. */
    AT(0x8003385C)
    COUNT(UPDATES)
    lw      $t1, UPDATE_SPIN($t0)
1:  beqz    $t1, 2f
    addiu   $t1, $t1, -1
    b       1b
2:  li      $t2, STATE_SWITCH
    lw      $t1, CHAIN($t0)
    beqz    $t1, 3f
    addiu   $t1, $t1, -1
    sw      $t1, CHAIN($t0)
    li      $t3, 1
    sw      $t3, 0($t2)
    jr      $ra
3:  sw      $zero, 0($t2)
    jr      $ra

    STEP(0x80033C50)

    STUB(0x80037BD4)
    STUB(0x8004A7EC)

    AT(0x8004AC24)
    COUNT(RESETS)
    jr      $ra

    STEP(0x80050BD0)

    STUB(0x8005595C)
    STEP(0x800573C8)

    STUB(0x8005B7D8)

/* The start-up routine in the shape the native start-up run plans. */
    AT(0x8005B8E0)
    .set noreorder
    .set noat
crt0:
    lui     $v0, %hi(bss_begin)
    addiu   $v0, $v0, %lo(bss_begin)
    lui     $v1, %hi(bss_end)
    addiu   $v1, $v1, %lo(bss_end)
1:  sw      $zero, 0($v0)
    addiu   $v0, $v0, 4
    sltu    $at, $v0, $v1
    bnez    $at, 1b
    nop
    lui     $t0, %hi(stack_top)
    lw      $t0, %lo(stack_top)($t0)
    nop
    addiu   $t0, $t0, -16
    or      $sp, $t0, $zero
    or      $fp, $sp, $zero
    lui     $gp, %hi(gp_area)
    addiu   $gp, $gp, %lo(gp_area)
    lui     $a0, %hi(heap_begin)
    addiu   $a0, $a0, %lo(heap_begin)
    sll     $a0, $a0, 3
    srl     $a0, $a0, 3
    lui     $v0, %hi(stack_top)
    lw      $v0, %lo(stack_top)($v0)
    lui     $v1, %hi(stack_size)
    lw      $v1, %lo(stack_size)($v1)
    nop
    subu    $a1, $v0, $v1
    subu    $a1, $a1, $a0
    lui     $t0, %hi(heap_size_var)
    sw      $a1, %lo(heap_size_var)($t0)
    lui     $t0, %hi(heap_base_var)
    sw      $a0, %lo(heap_base_var)($t0)
    jal     libc_init
    addiu   $a0, $a0, 4
    break
    .set at
    .set reorder

    STUB(0x8005B988)

    AT(0x8005DBC4)
vsync:
    jr      $ra

    STUB(0x8005F6C8)
    STUB(0x8005F764)
    STUB(0x8005F8F8)
    STUB(0x8005FA28)
    STEP(0x8005FDD8)
    STUB(0x80060030)

/* The fog link. */
    AT(0x800608E0)
    LOG(0x800608E0)
    sw      $a0, LINK_ARG($t0)
    jr      $ra

    STUB(0x80062090)
    STUB(0x800620C4)
    STUB(0x80062350)
    STUB(0x80062618)
    STUB(0x80062638)
    STUB(0x80063C48)
    STUB(0x80063D80)
    STUB(0x80063EAC)
    STUB(0x80064094)
    STUB(0x800647A0)
    STUB(0x80064CEC)
    STUB(0x800653B4)
    STUB(0x800655A0)

/* The overlay draws. The lair's (state 7) hands its chain to the GPU on
   the way. */
    AT(0x8007B68C)
    LOG(0x8007B68C)
    jal     0x8005FDD8
    LOG(0x8007B690)
    j       0x8007CEC8

/* The credits' last scroll (state 15): the screen fade at its own site,
   at the game's level 0. */
    AT(0x8007BFD0)
    LOG(0x8007BFD0)
    j       0x8007C1EC
    AT(0x8007C1EC)
    .set noreorder
    li      $a1, 0
    jal     0x800190D4
    nop
    .set reorder
    LOG(0x8007C1F8)
    j       0x8007C260
    AT(0x8007C260)
    jr      $ra

    AT(0x8007CEC8)
    jr      $ra

/* The other overlay screens (states 4, 5 and 13). */
    STRETCH(0x8007CEE4, 0x8007DCE8)

libc_init:
    jr      $ra

    .data
    .balign 4
stack_top:     .word 0x00200000
stack_size:    .word 0x00008000
heap_size_var: .word 0
heap_base_var: .word 0
gp_area:       .word 0

    .bss
    .balign 4
bss_begin:     .space 16
bss_end:
heap_begin:    .space 4
