/* The routines of the debug verb test program: a table of their addresses
   at the image base, by these indices. */
#define ROUTINE_ADD_PAIRS 0 /* v0 = a0 + a1, v1 = a2 + a3 */
#define ROUTINE_STORE 1     /* stores a1 as a word at a0, then a2 as a halfword at a0 + 4 */
#define ROUTINE_CLOBBER 2   /* overwrites every register it may, hi and lo too; v0 = 0x600D */
#define ROUTINE_SPIN 3      /* never returns */
#define ROUTINE_HALT 4      /* BREAK: where test calls return to */
