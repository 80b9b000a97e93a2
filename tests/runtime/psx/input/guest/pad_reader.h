/* The pad reader's routines, by index in the table at the start of its text. */
#define ROUTINE_HALT 0     /* BREAK: where test calls return to */
#define ROUTINE_READ_PAD 1 /* read_pad(results, control): one poll of the port-1 pad */

/* Words of one byte's result in the reader's output, PAD_RESULT_WORDS per byte
   of the five-byte exchange. Times are timer-2 ticks from the byte's write. */
#define PAD_RESULT_RX 0       /* the byte read back */
#define PAD_RESULT_READY 1    /* when JOY_STAT first said RX not empty */
#define PAD_RESULT_ACK 2      /* when JOY_STAT first showed /ACK low; 0xFFFF: never */
#define PAD_RESULT_ACK_LOW 3  /* how long it read low */
#define PAD_RESULT_IRQ 4      /* I_STAT bit 7 once /ACK came (or the wait ended) */
#define PAD_RESULT_WORDS 5
