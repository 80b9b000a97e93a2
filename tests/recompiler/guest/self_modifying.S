# Runs a routine, rewrites its first instruction, runs it again, puts the
# old word back and runs it a third time: s0, s1, s2 hold its three results.
    .set noreorder
    .text
    .globl _start
_start:
    jal     patch
    nop
    move    $s0, $v0
    la      $t0, patch
    lw      $t2, 0($t0)
    li      $t1, 0x24020007         # addiu v0, zero, 7
    sw      $t1, 0($t0)
    jal     patch
    nop
    move    $s1, $v0
    sw      $t2, 0($t0)
    jal     patch
    nop
    move    $s2, $v0
    break
    nop
patch:
    addiu   $v0, $zero, 1
    jr      $ra
    nop
