/*
 * Guest routines that imitate the game's HUD drawing so the overrides have real code to wrap.
 * append links a primitive onto the overlay bin's pair. text_body and letterbox_body write
 * primitives at the shared cursor and advance it. icon_body logs each call and writes a 40-byte
 * primitive at the third title's cursor. widget_body calls the icon and value routines at fixed
 * addresses.
 */
#include "tests/game/render/hud/guest/hud_guest.h"

typedef unsigned int u32;

#define WORD(a) (*(volatile u32*)(a))

/* pair[0] is the last primitive and pair[1] the first. When the bin holds one, its low 24-bit link
   is rewritten in two partial stores so its top length byte stays. */
static void append(u32 primitive) {
  volatile u32* pair = (volatile u32*)WORD(HUD_OVERLAY_BIN_WORD);
  u32 last = pair[0];
  pair[0] = primitive;
  if (last != 0) {
    *(volatile unsigned short*)last = (unsigned short)primitive;
    *(volatile unsigned char*)(last + 2) = (unsigned char)(primitive >> 16);
  } else {
    pair[1] = primitive;
  }
}

/* Appends `count` 16-byte primitives to the overlay bin. */
void text_body(int count) {
  for (int i = 0; i < count; ++i) {
    u32 p = WORD(HUD_CURSOR_WORD);
    /* Each text primitive is 16 bytes; only its tag word is written before it is appended. */
    WORD(p) = 0x03FFFFFF;
    append(p);
    WORD(HUD_CURSOR_WORD) = p + 16;
  }
}

/* Takes the next bar height and draws the two bars as one 48-byte block. */
void letterbox_body(void) {
  u32 h = WORD(HUD_NEXT_BAR_HEIGHT);
  u32 p = WORD(HUD_CURSOR_WORD);
  WORD(HUD_BAR_HEIGHT) = h;
  /* The top bar's lower edge sits at 12 + h and the bottom bar's upper edge at 228 - h. With h 8
     these are 20 and 220. */
  WORD(p + 16) = ((12 + h) << 16) | 0;
  WORD(p + 20) = ((12 + h) << 16) | 320;
  WORD(p + 40) = ((228 - h) << 16) | 0;
  WORD(p + 44) = ((228 - h) << 16) | 320;
  WORD(HUD_CURSOR_WORD) = p + 48;
}

void icon_body(u32 sprite, int x, int y) {
  u32 n = WORD(HUD_ICON_LOG);
  WORD(HUD_ICON_LOG + 4 + 12 * n) = sprite;
  WORD(HUD_ICON_LOG + 8 + 12 * n) = (u32)x;
  WORD(HUD_ICON_LOG + 12 + 12 * n) = (u32)y;
  WORD(HUD_ICON_LOG) = n + 1;
  u32 p = WORD(HUD3_CURSOR_WORD);
  u32 corner = ((u32)y << 16) | ((u32)x & 0xFFFF);
  /* All four corners, at +8, +16, +24 and +32, get the same (x, y) word. */
  for (u32 offset = 8; offset < 40; offset += 8) WORD(p + offset) = corner;
  WORD(HUD3_CURSOR_WORD) = p + 40;
}

typedef void (*Icon)(u32, int, int);
typedef void (*Value)(int, int, int, int);

void widget_body(void) {
  ((Icon)0x800289C8)(HUD_WIDGET_ICON, 100, 20);
  ((Value)0x800291B8)(HUD_WIDGET_VALUE, 200, 20, 0);
}
