/* The coprocessor exception program's table and the instructions it expects
   to be refused, in the order they run. */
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
#define TRAP_COUNT 12
