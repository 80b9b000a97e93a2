/* One frame of a small title: a counter, a pseudo-random walk that scribbles
   over a page of RAM, and a fill of the whole display in a colour of the
   counter, sent to the GPU's command port. */
#define DATA 0x80100000
#define COUNTER 0
#define WALK 4
#define PAGE 64
#define GP0 0x1F801810

    .section .text.start, "ax"
    .globl _start
_start:
    .word frame

    .text
frame:
    li      $t0, DATA
    lw      $t1, COUNTER($t0)
    addiu   $t1, $t1, 1
    sw      $t1, COUNTER($t0)
    lw      $t2, WALK($t0)
    li      $t3, 1103515245
    multu   $t2, $t3
    mflo    $t2
    addiu   $t2, $t2, 12345
    sw      $t2, WALK($t0)
    andi    $t4, $t2, 0xFFC
    addu    $t4, $t4, $t0
    sw      $t1, PAGE($t4)
    /* Fill: red from the counter, green 0x40, blue 0x80; the whole 320x240. */
    sll     $t5, $t1, 3
    andi    $t5, $t5, 0xF8
    li      $t6, 0x02804000
    or      $t5, $t5, $t6
    li      $t7, GP0
    sw      $t5, 0($t7)
    sw      $zero, 0($t7)
    li      $t6, (240 << 16) | 320
    sw      $t6, 0($t7)
    jr      $ra
