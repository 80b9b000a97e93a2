/* For guest assembly: the BIOS entry stubs of the console's libraries, which
   jump to the A0, B0 or C0 vector with the call number in t1, set in the
   jump's delay slot. Needs `.set noreorder`. */
#pragma once

#define STUB(name, vector, number) \
    .globl name; \
name: \
    addiu   $t2, $zero, vector; \
    jr      $t2; \
    addiu   $t1, $zero, number
