/* The terrain renderers' test program keeps the address of each of its
   routines in a table at the start of its text: word N names routine N.
   Each is the game's way of doing what one native does. */
#define ROUTINE_FADE_COLOURS 0    /* a0 source, a1 end, a2 factor, a3 destination; v0 = destination past the last */
#define ROUTINE_NEAR_QUAD_FACES 1 /* a0 four screen words, a1 sidedness, a2 skip; v0 = 1 when drawn */
#define ROUTINE_TERRAIN_PREAMBLE 2 /* logs a0, ra and VXY1 at PREAMBLE_LOG; v0 = 0x5EED, v1 = 0x1234 */
#define PREAMBLE_LOG 0x80126000
