# Entered at the image's base: `_start` is placed first. A helper placed
# before it in the source still comes after it in the image.
    .set noreorder
    .text
helper:
    jr      $ra
    addiu   $v0, $v0, 40
    .section .text.start, "ax"
    .globl _start
_start:
    jal     helper
    li      $v0, 2
    break
    nop
