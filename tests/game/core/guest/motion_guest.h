/* The trilogy framework's test program keeps the address of each of its
   routines in a table at the start of its text: word N names routine N. */
#define ROUTINE_HALT 0        /* BREAK: where test calls return to */
#define ROUTINE_VSYNC 1       /* returns at once; tests end the field here */
#define ROUTINE_COUNT_TO 2    /* s0 from a0 up by one per vsync until it equals a1; v0 = s0 */
#define ROUTINE_LOG_ARGS 3    /* appends a0 to a3 to the log; v0 = a0 + 1 */
#define ROUTINE_ECHO 4        /* v0 = a0 */
#define ROUTINE_PEEK_PITCH 5  /* appends the words at a0 + 148 and a0 + 156 to the log */
#define ROUTINE_PEEK_HALVES 6 /* appends the halfwords at a0 and a0 + 2 to the log */
#define ROUTINE_REFUSE 7      /* BREAK: never returns */

/* The log: a count of words, then the words. */
#define GUEST_LOG 0x80180000
