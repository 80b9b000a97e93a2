#include "libcd_guest.h"
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    .word halt
    .word cd_read
    .word cd_read_sync
    .word cd_command
    .word cd_control
    .word cd_control_alt
    .word cd_control_fire
    .word cd_sync
    .word cd_search_file
    .word cd_get_sector
    .word ready
    .word load_file
    .word call

    .text
halt:
    break
    nop

#define LIBRARY(name) \
    .globl name; \
name: \
    jr      $ra; \
    addiu   $v0, $zero, 0xDEAD

LIBRARY(cd_read)
LIBRARY(cd_read_sync)
LIBRARY(cd_command)
LIBRARY(cd_control)
LIBRARY(cd_control_alt)
LIBRARY(cd_control_fire)
LIBRARY(cd_sync)
LIBRARY(cd_search_file)
LIBRARY(cd_get_sector)
