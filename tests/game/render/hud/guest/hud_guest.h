/* Shared by the HUD test program and its tests: where the program keeps
   what the tests lay out and read back. */
#ifndef HUD_GUEST_H
#define HUD_GUEST_H

#define HUD_GUEST_BASE 0x80028000
/* The routine table at the base: text, letterbox. */
#define HUD_ROUTINE_TEXT 0
#define HUD_ROUTINE_LETTERBOX 1

/* The words the generic overlay routines use. */
#define HUD_OVERLAY_BIN_WORD 0x80100010
#define HUD_CURSOR_WORD 0x80100014
#define HUD_BAR_HEIGHT 0x80100020
#define HUD_NEXT_BAR_HEIGHT 0x80100024

/* The third title's words. */
#define HUD3_CURSOR_WORD 0x8006C664
/* The icon emitter's calls: a count, then (a0, a1, a2) per call. */
#define HUD_ICON_LOG 0x80100100
/* What the widget drawer draws: an icon of this record at x 100, then this
   value at x 200. */
#define HUD_WIDGET_ICON 0x80150000
#define HUD_WIDGET_VALUE 42

#endif
