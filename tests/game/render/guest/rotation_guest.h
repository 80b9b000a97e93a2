/* The object rotation test program keeps the address of each of its
   routines in a table at the start of its text: word N names routine N. */
#define ROUTINE_COMPOSE 0 /* a0 sine table, a1 block; v0 = result, v1 = 1 when a channel applied */

/* The block: angle word, fraction word, modes (byte 0: result into the GTE
   (0) or the words only (1); byte 1: RT12 from the product (0) or the table
   offset (1)), then the five rotation words, updated in place. */
#define BLOCK_ANGLE 0
#define BLOCK_FRACTION 1
#define BLOCK_MODES 2
#define BLOCK_WORDS 3
