/* A title for the selector's panels: each call sets up a 320x240 NTSC
   display at the top of VRAM and fills it with the colour in a0, then a
   centred band half its size with the colour in a1 (both 0x00BBGGRR). */
#define GP0 0x1F801810
#define GP1 0x1F801814

    .section .text.start, "ax"
    .globl _start
_start:
    li      $t0, GP1
    li      $t1, GP0
    li      $t2, 0x08000001     /* 320 wide, 240 lines, 15-bit */
    sw      $t2, 0($t0)
    li      $t2, 0x05000000     /* display from (0, 0) */
    sw      $t2, 0($t0)
    li      $t2, 0x06C60260     /* horizontal range 0x260..0xC60 */
    sw      $t2, 0($t0)
    li      $t2, 0x07040010     /* vertical range 16..256: 240 lines */
    sw      $t2, 0($t0)
    li      $t2, 0x03000000     /* display on */
    sw      $t2, 0($t0)
    li      $t3, 0x02000000     /* fill rectangle */
    or      $t2, $a0, $t3
    sw      $t2, 0($t1)
    sw      $zero, 0($t1)       /* at (0, 0) */
    li      $t2, 0x00F00140     /* 320 x 240 */
    sw      $t2, 0($t1)
    or      $t2, $a1, $t3
    sw      $t2, 0($t1)
    li      $t2, 0x003C0050     /* at (80, 60) */
    sw      $t2, 0($t1)
    li      $t2, 0x007800A0     /* 160 x 120 */
    sw      $t2, 0($t1)
    jr      $ra
