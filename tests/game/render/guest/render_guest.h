/* The shared renderers' test program keeps the address of each of its
   routines in a table at the start of its text: word N names routine N.
   Each is the game's way of doing what one native does. */
#define ROUTINE_LINK_INTO_BIN 0 /* links a1 .. a2 into the bin pair at a0; v0 = its old last */
