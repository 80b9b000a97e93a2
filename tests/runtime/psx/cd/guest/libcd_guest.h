/* The CD library test program keeps the address of each of its routines in
   a table at the start of its text: word N names routine N. The library
   routines themselves answer 0xDEAD as guest code: a test sees at once when
   one was not answered natively. */
#define LIBCD_HALT 0             /* BREAK: where test calls return to */
#define LIBCD_READ 1             /* the library: CdRead(count, dest, mode) */
#define LIBCD_READ_SYNC 2        /* CdReadSync(mode, result) */
#define LIBCD_COMMAND 3          /* a command routine answering 0 when done */
#define LIBCD_CONTROL 4          /* CdControl(command, parameters, result) */
#define LIBCD_CONTROL_ALT 5      /* a second entry of CdControl */
#define LIBCD_CONTROL_FIRE 6     /* CdControlF(command, parameters) */
#define LIBCD_SYNC 7             /* CdSync(mode, result) */
#define LIBCD_SEARCH_FILE 8      /* CdSearchFile(record, name) */
#define LIBCD_GET_SECTOR 9       /* CdGetSector(dest, words) */
#define LIBCD_READY 10           /* the ready callback: counts, keeps a0 and a1, pauses at RESULTS[3] */
#define LIBCD_LOAD_FILE 11       /* load_file(name, dest, mode): search, Setloc, read; answers the read's v0 */
#define LIBCD_CALL 12            /* call(routine, a1, a2, a3): the routine's answer */
#define LIBCD_COUNT 13

/* Where guest routines leave what tests read: the callback's count, a0 and
   a1, the count at which it pauses (0 never), then load_file's search
   record and each step's answer. */
#define RESULTS_ADDRESS 0x80008000
#define RESULT_READY_CALLS 0
#define RESULT_READY_A0 1
#define RESULT_READY_A1 2
#define RESULT_PAUSE_AT 3
#define RESULT_SEARCH 4
#define RESULT_SETLOC 5
#define RESULT_RECORD 8 /* six words */
