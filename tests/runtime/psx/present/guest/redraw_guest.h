/* The sandbox test program keeps the address of each of its routines in a
   table at the start of its text: word N names routine N. */
#define REDRAW_SCRIBBLE 0 /* stores to RAM at a0 and the scratchpad at a1, runs RTPS, MULT, enters a critical section */
#define REDRAW_SPIN 1     /* loops forever */
#define REDRAW_GPUSTAT 2  /* v0 = GPUSTAT */
#define REDRAW_STORES 3   /* stores a1 at a0 and a3 at a2 */
#define REDRAW_HALT 4     /* BREAK: where test calls return to */
#define REDRAW_SKIPPING 5 /* v0 = 0x11; calls the GPUSTAT routine; v0 += 0x22; returns */
