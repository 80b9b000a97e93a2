/* Guest accesses the bus may be handed at an address that is not a
   multiple of their width, each ending in BREAK: a0 = address, a1 = the
   value stored, v0 = the value loaded. Word N of the text names routine N
   (UnalignedRoutine in the test). */
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    .word store_word
    .word store_half
    .word load_word
    .word load_half
    .word store_pair
    .word load_pair

    .text
store_word:
    sw      $a1, 0($a0)
    break
    nop

store_half:
    sh      $a1, 0($a0)
    break
    nop

load_word:
    lw      $v0, 0($a0)
    nop
    break
    nop

load_half:
    lhu     $v0, 0($a0)
    nop
    break
    nop

/* The two halves of one unaligned word, which the recompiler joins into
   one access. */
store_pair:
    swr     $a1, 0($a0)
    swl     $a1, 3($a0)
    break
    nop

load_pair:
    lwr     $v0, 0($a0)
    lwl     $v0, 3($a0)
    nop
    break
    nop
