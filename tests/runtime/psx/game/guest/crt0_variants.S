# Start-up routines of several shapes, for reading without running them. The
# image begins with a directory of addresses (see crt0_boot_test.cpp), so the
# test finds each routine and variable without a symbol table.
    .set noreorder
    .set noat

    .section .text.start, "ax"
    .word crt0_valid, crt0_jr_first, crt0_scan_limit, crt0_sltu_unknown
    .word crt0_sltu_later, crt0_no_delay_slot, crt0_init_heap_thunk, libc_init
    .word stack_top, stack_size, heap_size_var, heap_base_var
    .word bss_begin, bss_end, heap_begin, gp_area
    .word answer

# v0 walks [bss_begin, bss_end) storing zero; v1 holds the end.
.macro BSS_BOUNDS
    lui   $v0, %hi(bss_begin)
    addiu $v0, $v0, %lo(bss_begin)
    lui   $v1, %hi(bss_end)
    addiu $v1, $v1, %lo(bss_end)
.endm

.macro BSS_CLEAR
    BSS_BOUNDS
1:  sw    $zero, 0($v0)
    addiu $v0, $v0, 4
    sltu  $at, $v0, $v1
    bnez  $at, 1b
    nop
.endm

# sp from the stack-top variable, gp, and the heap between the end of the
# image and the stack: its size and base stored in two variables.
.macro STACK_GP_HEAP
    lui   $t0, %hi(stack_top)
    lw    $t0, %lo(stack_top)($t0)
    nop
    addiu $t0, $t0, -16
    or    $sp, $t0, $zero
    or    $fp, $sp, $zero
    lui   $gp, %hi(gp_area)
    addiu $gp, $gp, %lo(gp_area)
    lui   $a0, %hi(heap_begin)
    addiu $a0, $a0, %lo(heap_begin)
    sll   $a0, $a0, 3
    srl   $a0, $a0, 3
    lui   $v0, %hi(stack_top)
    lw    $v0, %lo(stack_top)($v0)
    lui   $v1, %hi(stack_size)
    lw    $v1, %lo(stack_size)($v1)
    nop
    subu  $a1, $v0, $v1
    subu  $a1, $a1, $a0
    lui   $t0, %hi(heap_size_var)
    sw    $a1, %lo(heap_size_var)($t0)
    lui   $t0, %hi(heap_base_var)
    sw    $a0, %lo(heap_base_var)($t0)
.endm

.macro CALL_LIBC target=libc_init
    jal   \target
    addiu $a0, $a0, 4
    break
.endm

    .text
    .globl _start
_start:
crt0_valid:
    BSS_CLEAR
    STACK_GP_HEAP
    CALL_LIBC

crt0_jr_first:
    BSS_CLEAR
    STACK_GP_HEAP
    jr    $ra
    nop
    CALL_LIBC

# Straight-line work past the scan's reach before the call.
crt0_scan_limit:
    nop
    nop
    nop
    nop
    .rept 92
    addiu $t3, $t3, 1
    .endr
    CALL_LIBC

# The loop's only compare is against a register the scan cannot know.
crt0_sltu_unknown:
    BSS_BOUNDS
1:  sw    $zero, 0($v0)
    addiu $v0, $v0, 4
    sltu  $at, $v0, $t5
    bnez  $at, 1b
    nop
    STACK_GP_HEAP
    CALL_LIBC

# A compare the scan cannot know, then the real one; a second zero store.
crt0_sltu_later:
    BSS_BOUNDS
1:  sw    $zero, 0($v0)
    sw    $zero, -4($v1)
    addiu $v0, $v0, 4
    sltu  $at, $v0, $t5
    sltu  $at, $v0, $v1
    bnez  $at, 1b
    nop
    STACK_GP_HEAP
    CALL_LIBC

# a0 is moved on before the call instead of in its delay slot.
crt0_no_delay_slot:
    BSS_CLEAR
    STACK_GP_HEAP
    addiu $a0, $a0, 4
    jal   libc_init
    nop
    break

crt0_init_heap_thunk:
    BSS_CLEAR
    STACK_GP_HEAP
    CALL_LIBC init_heap

init_heap:
    addiu $t2, $zero, 0xA0
    jr    $t2
    addiu $t1, $zero, 0x39

# Keeps every register as it was on entry in the words at 0x7F00 + 4 * n of
# RAM (reached from r0, so no register is used up for a base).
libc_init:
    .irp n, 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    sw    $\n, (0x7F00 + 4 * \n)($zero)
    .endr
    jr    $ra
    nop

answer:
    jr    $ra
    addiu $v0, $zero, 1

    .data
    .balign 4
stack_top:     .word 0x00200000
stack_size:    .word 0x00008000
heap_size_var: .word 0x11111111
heap_base_var: .word 0x22222222
gp_area:       .word 0

    .bss
    .balign 4
bss_begin:     .space 64
bss_end:
heap_begin:    .space 4
