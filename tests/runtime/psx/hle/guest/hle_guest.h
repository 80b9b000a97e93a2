/* The BIOS test program keeps the address of each of its routines in a
   table at the start of its text: word N names routine N. */
#define ROUTINE_HALT 0          /* BREAK: where test calls return to */
#define ROUTINE_CALL_A0 1       /* jumps to the A0 vector with the test's t1 */
#define ROUTINE_CALL_B0 2       /* jumps to the B0 vector with the test's t1 */
#define ROUTINE_CALL_C0 3       /* jumps to the C0 vector with the test's t1 */
#define ROUTINE_SYSCALL 4       /* SYSCALL with the test's a0, then returns */
#define ROUTINE_PRINTF_SIX 5    /* printf(a0, 11, -22, 33, 44, 55, 66) */
#define ROUTINE_EVENT_HANDLER 6 /* RESULTS[0] += 1 */
#define ROUTINE_VERIFIER 7      /* returns RESULTS[1] */
#define ROUTINE_CHAIN_HANDLER 8 /* RESULTS[2] = a0, RESULTS[3] += 1 */
#define ROUTINE_HOOK_EXIT 9     /* installs a custom exit: RESULTS[4] += 1, then ReturnFromException */
#define ROUTINE_FRAME_LOOP 10   /* calls vsync(0) a0 times; returns its last answer */
#define ROUTINE_VSYNC 11        /* returns at once: the address tests bind VSync to */
#define ROUTINE_CARD_ROUND_TRIP 12 /* creates a0 on the card, writes a2 bytes of a1, reads them back to a3 */
#define ROUTINE_MALLOC_PAIR 13  /* malloc(a0), malloc(a1), free(first); returns the second */
#define ROUTINE_COUNT 14

/* Where guest routines leave what tests read. */
#define RESULTS_ADDRESS 0x80008000
