/* A title whose own code fails: its first call jumps where there is no
   memory and no code, as a game's code that went astray does. It draws
   nothing before. */
#define NOWHERE 0x8F000000

    .section .text.start, "ax"
    .globl _start
    .set noreorder
_start:
    j       NOWHERE
    nop
