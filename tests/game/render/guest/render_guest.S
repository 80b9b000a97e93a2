#include "render_guest.h"
    .section .text.start, "ax"
    .globl _start
_start:
    .word link_into_bin

    .text
link_into_bin:
    lw      $v0, 0($a0)
    sw      $a2, 0($a0)
    beqz    $v0, 1f
    srl     $t0, $a1, 16
    sh      $a1, 0($v0)
    sb      $t0, 2($v0)
    jr      $ra
1:  sw      $a1, 4($a0)
    jr      $ra
