# The two object list routines as they behave on an empty object list:
# spill the borrowed registers, end the draw list at once, store the near
# list's cursor (the primary starts it afresh, the secondary keeps it),
# answer 0x80075EF8 in v0 and leave v1 as it came. Only v0, k0 and k1 are
# used, as the native leaves every other register alone.
    .set noreorder

.macro spill
    lui     $k1, 0x8007
    sw      $s0, 0x7DD8($k1)
    sw      $s1, 0x7DDC($k1)
    sw      $s2, 0x7DE0($k1)
    sw      $s3, 0x7DE4($k1)
    sw      $s4, 0x7DE8($k1)
    sw      $s5, 0x7DEC($k1)
    sw      $s6, 0x7DF0($k1)
    sw      $s7, 0x7DF4($k1)
    sw      $gp, 0x7DF8($k1)
    sw      $sp, 0x7DFC($k1)
    sw      $fp, 0x7E00($k1)
    sw      $ra, 0x7E04($k1)
.endm

    .section .text.start, "ax"
    .globl _start
# Sections start 16-byte aligned: the program is linked 8 bytes early.
    .space 8
_start:
primary_list:
    spill
    lui     $k0, 0x8007
    addiu   $k0, $k0, 0x24F4
finish:
    sw      $zero, 0x12F4($k1)
    sw      $k0, 0x5F00($k1)
    lui     $v0, 0x8007
    jr      $ra
    addiu   $v0, $v0, 0x5EF8

# The secondary routine's entry lies 0x17A4 bytes further on.
    .org 8 + 0x17A4
secondary_list:
    spill
    b       finish
    lw      $k0, 0x5F00($k1)
