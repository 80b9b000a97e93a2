/* Routines of the store-writers test program, by their word in its table. */
#define STORE_WRITERS_IN_LOOP 0      /* stores of every width in a loop */
#define STORE_WRITERS_CALLS 1        /* stores between calls and returns */
#define STORE_WRITERS_REWRITE 2      /* a store over compiled code, then a call */
#define STORE_WRITERS_HALT 3         /* BREAK: where test calls return to */
#define STORE_WRITERS_TAKING_TURNS 4 /* two storing blocks of one loop, a tail two callers share */
