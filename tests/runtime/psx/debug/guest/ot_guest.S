/* Two packet writers for the draw-list attribution tests, each filling one
   node: a0 the node, a1 its header word, a2 a parameter word. A table of
   their addresses sits at the image base. */
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    .word write_triangle
    .word write_fill
    .word halt

    .text
/* A flat triangle: header, command, three vertices (the first is a2). */
write_triangle:
    sw      $a1, 0($a0)
    lui     $t0, 0x2010
    ori     $t0, $t0, 0x2030
    sw      $t0, 4($a0)
    sw      $a2, 8($a0)
    sw      $zero, 12($a0)
    jr      $ra
    sw      $zero, 16($a0)

/* A fill: header, command, position a2, size 0. */
write_fill:
    sw      $a1, 0($a0)
    lui     $t0, 0x0200
    sw      $t0, 4($a0)
    sw      $a2, 8($a0)
    jr      $ra
    sw      $zero, 12($a0)

halt:
    break
    nop
