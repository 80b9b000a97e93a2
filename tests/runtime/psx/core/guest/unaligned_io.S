/* Guest accesses the bus may be handed at an address that is not a
   multiple of their width, each ending in BREAK: a0 = address, a1 = the
   value stored, a2 = a0 too, v0 = the value loaded. Word N of the text
   names routine N (UnalignedRoutine in the test). A branch that never runs
   ends each routine's block after its BREAK, so that no block reaches the
   next routine. */
    .macro end_routine
    break
    b       .
    nop
    .endm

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
    .word store_right_first_joined
    .word store_right_first_unjoined
    .word store_right_first_interpreted
    .word store_left_first_joined
    .word store_left_first_unjoined
    .word store_left_first_interpreted
    .word store_apart_joined
    .word store_apart_unjoined
    .word store_apart_interpreted
    .word load_right_first_joined
    .word load_right_first_unjoined
    .word load_right_first_interpreted
    .word load_left_first_joined
    .word load_left_first_unjoined
    .word load_left_first_interpreted
    .word load_apart_joined
    .word load_apart_unjoined
    .word load_apart_interpreted

    .text
store_word:
    sw      $a1, 0($a0)
    end_routine

store_half:
    sh      $a1, 0($a0)
    end_routine

load_word:
    lw      $v0, 0($a0)
    nop
    end_routine

load_half:
    lhu     $v0, 0($a0)
    nop
    end_routine

/* The two halves of one unaligned word, which the recompiler joins into
   one access. */
store_pair:
    swr     $a1, 0($a0)
    swl     $a1, 3($a0)
    end_routine

load_pair:
    lwr     $v0, 0($a0)
    lwl     $v0, 3($a0)
    nop
    end_routine

/* The halves of one unaligned word in each order, and apart with other
   work between them; `second` is the base of the second half. */
    .macro store_right_first second
    swr     $a1, 0($a0)
    swl     $a1, 3(\second)
    .endm

    .macro store_left_first second
    swl     $a1, 3($a0)
    swr     $a1, 0(\second)
    .endm

    .macro store_apart second
    swr     $a1, 0($a0)
    addiu   $t0, $t0, 1
    addiu   $t1, $t1, 1
    swl     $a1, 3(\second)
    .endm

    .macro load_right_first second
    lwr     $v0, 0($a0)
    lwl     $v0, 3(\second)
    .endm

    .macro load_left_first second
    lwl     $v0, 3($a0)
    lwr     $v0, 0(\second)
    .endm

    .macro load_apart second
    lwr     $v0, 0($a0)
    addiu   $t0, $t0, 1
    addiu   $t1, $t1, 1
    lwl     $v0, 3(\second)
    .endm

/* A pair three ways, the same instructions around each: joined by the
   recompiler; unjoined, its second half through a2, so that its halves
   name no one word; and interpreted as the guest wrote it, its block
   rewriting a word of itself. */
    .macro pair_forms pair
\pair\()_joined:
    lui     $t9, %hi(spare_word)
    \pair   $a0
    sw      $zero, %lo(spare_word)($t9)
    nop
    end_routine

\pair\()_unjoined:
    lui     $t9, %hi(spare_word)
    \pair   $a2
    sw      $zero, %lo(spare_word)($t9)
    nop
    end_routine

\pair\()_interpreted:
    lui     $t9, %hi(1f)
    \pair   $a0
    sw      $zero, %lo(1f)($t9)
1:  nop
    end_routine
    .endm

    pair_forms store_right_first
    pair_forms store_left_first
    pair_forms store_apart
    pair_forms load_right_first
    pair_forms load_left_first
    pair_forms load_apart

    .data
spare_word:
    .word 0
