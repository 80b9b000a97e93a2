/* The exception program's table and the instructions it expects to be
   refused, in the order they run: coprocessors the program may not use, then
   words the R3000A does not define. */
#define RESULTS 0x80020000
#define STATUS_PLAIN 0x5 /* interrupts enabled on two levels of the mode stack */
#define WORD_LWC0 0xC2010000      /* lwc0 $1, 0(s0) */
#define WORD_SWC0 0xE2410000      /* swc0 $1, 0(s2) */
#define WORD_MTC2 0x488C4800      /* mtc2 t4, $9 */
#define WORD_RTPS 0x4A180001
#define WORD_LWC2 0xCA090000      /* lwc2 $9, 0(s0) */
#define WORD_SWC2 0xEA490000      /* swc2 $9, 0(s2) */
#define WORD_MFC2_SLOT 0x480D4800 /* mfc2 t5, $9 in a jump's delay slot */
#define WORD_CFC2_SLOT 0x484D7800 /* cfc2 t5, $15 in a taken branch's delay slot */
#define WORD_LWC2_SLOT 0xCA0A0000 /* lwc2 $10, 0(s0) in a branch's delay slot, not taken */
#define WORD_MFC2_ZERO 0x48005000 /* mfc2 zero, $10: its value is lost, its trap is not */
#define WORD_COP1 0x44000000      /* mfc1 zero, $0 */
#define WORD_COP3 0x4C000000      /* mfc3 zero, $0 */
#define WORD_OP19 0x65AC0010      /* primary opcode 0x19 */
#define WORD_OP1B 0x6D8C0004      /* primary opcode 0x1B */
#define WORD_OP1C 0x718C0004      /* primary opcode 0x1C */
#define WORD_OP27 0x9D8C0004      /* primary opcode 0x27 */
#define WORD_OP3C 0xF1806003      /* primary opcode 0x3C */
#define WORD_OP3F 0xFC000000      /* primary opcode 0x3F */
#define WORD_SPECIAL05 0x018D7005 /* SPECIAL function 0x05 */
#define WORD_SPECIAL3F 0x018D703F /* SPECIAL function 0x3F */
#define WORD_OP1D_SLOT 0x758C0001 /* primary opcode 0x1D in a jump's delay slot */
#define WORD_OP1A_SLOT 0x698C0001 /* primary opcode 0x1A in a taken branch's delay slot */
#define WORD_SPECIAL28_SLOT 0x018D7028 /* SPECIAL 0x28 in a branch's delay slot, not taken */
#define TRAP_COUNT 23
/* With coprocessor 0 enabled, LWC0 and SWC0 run and move nothing: the word
   SWC0 addresses stays 0. */
#define WORD_LWC0_ON 0xC2030000 /* lwc0 $3, 0(s0) */
#define WORD_SWC0_ON 0xE2430000 /* swc0 $3, 0(s2) */
