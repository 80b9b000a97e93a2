#include "tests/game/render/hud/guest/hud_guest.h"
    .section .text.start, "ax"
    .set noreorder
    .globl _start
_start:
    .word text_body
    .word letterbox_body

    /* The third title's HUD routines at their own addresses. */
    .org 0x9C8
    j       icon_body
    nop
    .org 0x11B8
    jr      $ra
    nop
    .org 0x13C4
    jr      $ra
    nop
    .org 0x1708
    jr      $ra
    nop
    .org 0x1904
    j       widget_body
    nop
    .org 0x1BB0
    j       widget_body
    nop
