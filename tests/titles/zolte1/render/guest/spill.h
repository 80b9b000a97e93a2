/* The first title's draw routines begin by saving the registers they borrow
   in the save area at 0x80077DD8; $v0 holds 0x80070000. */
.macro spill_borrowed
    sw      $s0, 0x7DD8($v0)
    sw      $s1, 0x7DDC($v0)
    sw      $s2, 0x7DE0($v0)
    sw      $s3, 0x7DE4($v0)
    sw      $s4, 0x7DE8($v0)
    sw      $s5, 0x7DEC($v0)
    sw      $s6, 0x7DF0($v0)
    sw      $s7, 0x7DF4($v0)
    sw      $gp, 0x7DF8($v0)
    sw      $sp, 0x7DFC($v0)
    sw      $fp, 0x7E00($v0)
    sw      $ra, 0x7E04($v0)
.endm
