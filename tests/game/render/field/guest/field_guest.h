/* Routine numbers of the field renderers' test program: word N at the
   program's start names routine N. */
#define ROUTINE_PLAYER_DRAWER 0 /* calls the probe, then returns 0x5A in v0 */
#define ROUTINE_PROBE 1         /* returns at once; the tests replace it */
