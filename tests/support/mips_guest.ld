/* Lays a test program out from GUEST_BASE: code (with .text.start first,
   so a raw image can be entered at its base), constants, data and zeroed
   data, one after the other. */
ENTRY(_start)
SECTIONS
{
  . = GUEST_BASE;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.* .sdata .sdata.*) }
  .bss : { *(.sbss .sbss.* .bss .bss.* COMMON) }
  /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.note.*) *(.pdr) *(.comment) *(.gnu.attributes) *(.mdebug.*) }
}
