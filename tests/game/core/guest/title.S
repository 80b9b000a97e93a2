/* A synthetic title: a boot prefix that waits on vertical blanks through
   VSync, a per-frame update with its field wait and a draw, and guest
   vertical-blank roots. Counts live at DATA, which the tests set and read.
   The table at the base gives the tests every address they need. */
/* Above the program, so the guest's stores are no code writes, and clear of
   the kernel's low RAM. */
#define DATA 0x80100000
#define COUNTER      0   /* the vertical-blank counter the roots advance */
#define BOOT_FIELDS  4   /* waits left in the boot prefix */
#define YIELDS       8   /* yields the next update makes before it waits */
#define EXTRA_WAITS 12   /* waits the next update makes before its field wait */
#define UPDATES     16
#define DRAWS       20
#define FRAME_WAITS 24   /* fields every update waits at its field wait; 0 is 1 */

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
    .word crt0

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
    sw      $s1, 4($sp)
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
    lw      $s1, FRAME_WAITS($s0)
4:
    move    $a0, $zero
    jal     vsync
    .globl update_wait
update_wait:
    addiu   $s1, $s1, -1
    bgtz    $s1, 4b
    lw      $s1, 4($sp)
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

/* The start-up routine in the shape the native start-up run plans: clear
   the .bss, set sp, fp and gp, store the heap's size and base, then call the
   C library's initialisation with a0 moved on in the delay slot. */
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

libc_init:
    jr      $ra
    nop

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
