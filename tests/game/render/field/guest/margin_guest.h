/* The margin pass's test program: stand-ins for the game's mobile drawer
   and shadow routine. Word N at the program's start names routine N. The
   drawer writes one packet per draw-list entry, the shadow routine one
   packet; each packet has KNOB_BYTES bytes at the primitive cursor, is
   linked into bin 1, and counts in KNOB_CALLS. */
#define ROUTINE_MOBILE_DRAWER 0
#define ROUTINE_SHADOWS 1
#define ROUTINE_STOPPING 2 /* reaches a device: the sandbox refuses it */

#define KNOBS 0x80098000u
#define KNOB_CURSOR_WORD 0    /* the word holding the primitive cursor */
#define KNOB_FIRST_BIN_WORD 1 /* the word holding the depth-bin table */
#define KNOB_BYTES 2          /* bytes of each packet, a multiple of 4 */
#define KNOB_CALLS 3          /* counted by every packet */
#define KNOB_WORK_TOP_WORD 4  /* the word holding the work-area top */

#define MARKER_DRAWER 0xD0D0D0D0u
#define MARKER_SHADOWS 0x5A5A5A5Au
