/* The execution runtime's test program keeps the address of each of its
   routines in a table at the start of its text: word N names routine N. */
#define ROUTINE_BREAK 0        /* v0 = 5, v1 = 6, then BREAK 1, 2 */
#define ROUTINE_SYSCALL 1      /* SYSCALL with the test's a0, v0 = 9, BREAK */
#define ROUTINE_SPIN 2         /* counts t0 up forever */
#define ROUTINE_JUMP_NOWHERE 3 /* jumps to 0x1F000000, outside guest memory */
#define ROUTINE_READ_TIMER 4   /* six instructions, then reads root counter 2 into v0; BREAK */
#define ROUTINE_CALL_DOUBLE 5  /* returns double(a0) + 1 */
#define ROUTINE_DOUBLE 6       /* returns a0 * 2 */
#define ROUTINE_FRAME_LOOP 7   /* calls vsync a0 times; returns the count */
#define ROUTINE_VSYNC 8        /* returns at once */
#define ROUTINE_HALT 9         /* BREAK: where test calls return to */
#define ROUTINE_SUM_TO 10      /* C: 1 + 2 + ... + a0 */
#define ROUTINE_CALL_BIOS 11   /* jumps to the A0 vector with the test's t1 */
#define ROUTINE_CALL_ZERO 12   /* calls address 0, then returns 77 */
#define ROUTINE_PROJECT 13     /* RTPS of (a0 as VXY0, a1 as VZ0): v0 = SXY2, v1 = SZ3 */
#define ROUTINE_MOVE_SXY2 14   /* moves a0 into SXY2 as a word */
/* Loads of every width from a0 (at 0, 1, 2, 6, 8 and LWL, LWR of the word
   at 12) into registers that were all ones, v0 = their OR; then stores of
   a1 at every width (at 0, 2, 4 and SWL, SWR of the word at 8); then to
   the halt routine. */
#define ROUTINE_HARDWARE 15
/* The same in a block that rewrites its own code, which only the
   interpreter runs. */
#define ROUTINE_HARDWARE_INTERPRETED 16
#define ROUTINE_COPY_WORDS 17    /* copies a2 words from a0 to a1 with LW and SW */
#define ROUTINE_PROJECT_STORE 18 /* RTPS of (a0, a1); SWC2 of SXY2 to a2, MFC2 of it stored with SW to a3 */
#define ROUTINE_LOAD_TRZ 19      /* loads the word at a0 and moves it into TRZ */
#define ROUTINE_READ_GPUSTAT 20  /* v0 = GPUSTAT */
/* v0 = 3 * a0 + 1; stores a0 at a1 and into the timer 2 target; spills s0
   into its own stack frame on the way. */
#define ROUTINE_MIX 21
#define ROUTINE_CALL_MIX 22 /* calls the mix routine with a0, a1; returns its v0 */
/* Calls a loop of one block through JALR t9; t9 reaches the loop's own
   address on its third turn and stays there; then BREAK. */
#define ROUTINE_CALL_REGISTER_LOOP 23
/* SB of a1 at a0, then SH of a1 at a2; then to the halt routine. */
#define ROUTINE_NARROW_STORES 24
/* The same in a block that rewrites its own code, which only the
   interpreter runs. */
#define ROUTINE_NARROW_STORES_INTERPRETED 25
#define ROUTINE_COUNT 26
