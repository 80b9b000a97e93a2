# The drop shadow routine as it behaves with the shadow switched off: it
# answers the shadow centre's y and z in v0 and v1 and writes nothing.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
# Sections start 16-byte aligned: the program is linked 8 bytes early.
    .space 8
_start:
    lui     $v1, 0x8008
    lw      $v0, -0x55CC($v1)
    nop
    blez    $v0, 1f
    nop
    lw      $v0, -0x55DC($v1)
    lw      $v1, -0x55D8($v1)
1:
    jr      $ra
    nop
