#pragma once
#include <array>
#include <cstdint>

// The console GPU core's state block: one plain record that every command
// handler and rasterizer family works on. The field names are those of the
// core's "GPU" state section; fields the section does not carry are marked.

inline constexpr std::int32_t kGpuVramWidth = 1024;
inline constexpr std::int32_t kGpuVramHeight = 512;
inline constexpr std::uint32_t kGpuInvalidTag = 0xFFFFFFFFu;
// Ordered-dither offsets by [row & 3][column & 3], added to an 8-bit level
// before it is cut to 5 bits.
inline constexpr std::int8_t kGpuDitherTable[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

// A triangle vertex as the polygon commands hand it to the rasterizers, and
// as the first half of a four-vertex polygon keeps it for the second: x and
// y with the drawing offset added, texel coordinates, colour 0 to 255, and
// precise[2] the depth (1.0: no precise vertex is ever known).
struct TriVertex {
  std::int32_t x, y;
  std::int32_t u, v;
  std::int32_t r, g, b;
  float precise[3];
};

// The last end point of a poly-line, drawing offset included.
struct LinePoint {
  std::int32_t x, y;
  std::uint8_t r, g, b;
};

// Four halfwords of one VRAM row from a column that is a multiple of 4;
// Tag is the VRAM index of Data[0], kGpuInvalidTag when empty.
struct TexCacheEntry {
  std::uint16_t Data[4];
  std::uint32_t Tag;
};

struct GPU_BlitterFIFO {
  std::uint32_t data[32];
  std::uint32_t read_pos;
  std::uint32_t write_pos;
  std::uint32_t in_count;
};

// The display timing writes each visible line into this surface of 32-bit
// pixels (0x00RRGGBB); the device that owns it hands it over with
// GPU_StartFrame. lineWidths holds one entry per surface row.
struct GPU_ScanoutTarget {
  std::uint32_t* pixels;
  std::int32_t pitch;
  std::int32_t rows;
  std::int32_t rectX, rectY, rectWidth, rectHeight;
  std::int32_t* lineWidths;
  std::uint8_t interlaceOn;
  std::uint8_t interlaceField;
};

// What the scanout last drew into one surface row, so unchanged borders are
// not cleared again on every line.
struct GPU_ScanoutCacheEntry {
  std::int32_t x0, x1, lineWidth;
  bool valid;
};
inline constexpr int kGpuScanoutCacheRows = 576;

using GPU_FieldEndHook = void (*)(void* context);

struct GPU_State {
  // The palette copy the 4-bit and 8-bit texel fetches read; the key of the
  // last command that used it ((CLUT word & 0x7FFF) | texture mode << 16, or
  // kGpuInvalidTag); and how many entries were read for the key's palette
  // position (16 or 256, 0 when empty). Saved: the second triangle of a
  // four-vertex polygon draws from what the first one loaded.
  std::uint16_t CLUT_Cache[256];
  std::uint32_t CLUT_Cache_Tag;
  std::uint32_t CLUT_Cache_Entries;
  // Not saved: derived from the texture window and page by
  // RecalcTexWindowStuff; a texel column is (u & XAnd) + XAdd. A fresh
  // state holds those of its zero window and page already.
  std::uint32_t TexWindowXAnd = ~0u, TexWindowXAdd = 0, TexWindowYAnd = ~0u, TexWindowYAdd = 0;
  // Not saved: direct-mapped, filled only by the texel fetch.
  TexCacheEntry TexCache[256];

  std::uint32_t DMAControl;
  // Not saved: fixed at 0, VRAM is always 1024 x 512 halfwords.
  std::uint8_t upscale_shift;

  // Drawing area (inclusive, 10 bits each) and drawing offset (11-bit signed).
  std::int32_t ClipX0, ClipY0, ClipX1, ClipY1;
  std::int32_t OffsX, OffsY;
  bool dtd;  // dither
  bool dfe;  // drawing to the displayed field allowed
  std::uint32_t MaskSetOR;    // 0 or 0x8000, ORed into every pixel drawn
  std::uint32_t MaskEvalAND;  // 0 or 0x8000, selects the mask-testing members
  bool TexDisable, TexDisableAllowChange;
  std::uint8_t tww, twh, twx, twy;  // texture window, 5 bits each

  std::uint32_t TexPageX;    // 0 to 960 in steps of 64
  std::uint32_t TexPageY;    // 0 or 256
  std::uint32_t SpriteFlip;  // E1 bits 12 and 13 in place
  std::uint32_t abr;         // semi-transparency mode 0 to 3
  std::uint32_t TexMode;     // 0 4-bit CLUT, 1 8-bit CLUT, 2 and 3 direct

  std::uint32_t DataReadBuffer, DataReadBufferEx;
  bool IRQPending;

  // The multi-part operation in progress: 0 none, 1 poly-line, 2 second
  // triangle of a four-vertex polygon, 4 CPU-to-VRAM, 8 VRAM-to-CPU; and
  // the command byte of the poly-line or polygon.
  std::uint8_t InCmd, InCmd_CC;
  std::uint32_t InQuad_clut;
  bool InQuad_invalidW;
  std::uint32_t killQuadPart;
  TriVertex InQuad_F3Vertices[3];
  LinePoint InPLine_PrevPoint;

  std::uint32_t FBRW_X, FBRW_Y, FBRW_W, FBRW_H, FBRW_CurY, FBRW_CurX;

  std::uint32_t DisplayMode;
  bool DisplayOff;
  std::uint32_t DisplayFB_XStart, DisplayFB_YStart;
  std::uint32_t HorizStart, HorizEnd, VertStart, VertEnd;
  std::uint32_t DisplayFB_CurYOffset, DisplayFB_CurLineYReadout;
  bool InVBlank;
  std::uint32_t LinesPerField, scanline;
  bool field, field_ram_readout, PhaseChange;
  std::uint32_t DotClockCounter;
  std::uint64_t GPUClockCounter;
  std::uint32_t LineClockCounter, LinePhase;
  // Draw-time budget in half ticks. Every charge wraps as 32-bit arithmetic
  // (GPU_ChargeDrawTime), never as signed overflow.
  std::int32_t DrawTimeAvail;

  // Not saved: clock, standard, timing stamps and the scanout.
  std::uint32_t GPUClockRatio;  // 16.16 GPU clocks per CPU tick
  std::uint8_t HardwarePAL;
  std::int32_t FirstVisibleLine, LastVisibleLine;
  std::uint32_t lastts;
  bool fieldStartLatch;
  GPU_ScanoutTarget* scanout;
  GPU_ScanoutCacheEntry scanoutCache[kGpuScanoutCacheRows];
  GPU_FieldEndHook fieldEndHook;
  void* fieldEndContext;

  // Not saved: [row & 3][column & 3][level]: clamp((level + dither) >> 3).
  std::uint8_t DitherLUT[4][4][512];
  // 1024 x 512 halfwords, row-major; saved as "&GPURAM[0][0]".
  std::uint16_t* GPURAM;

  GPU_BlitterFIFO BlitterFIFO;

  // Not saved: raised on every GP1 write, every environment command, every
  // texture page that changes the one in force and every loaded state, so
  // an observer that compared the draw registers (area, offset, texture page
  // and window, mask bits, flips, texture disable, drawing to the display)
  // once need not compare them again until it moves.
  std::uint32_t DrawStateGeneration;

  // Not saved, and cleared only by GPU_Init: GP1 0x05 writes (display start
  // moves), and set by an E1 that allows drawing to the displayed field.
  std::uint32_t DisplayChangeCount;
  std::uint8_t DisplayMayBeDirty;
};

// A GP0 command handler: the state block and the words of the part being
// executed, first word first.
using CommandHandler = void (*)(GPU_State& gpu, const std::uint32_t* cb);

// One row of the GP0 command table: handlers by [abr][TexMode + 4 when
// MaskEvalAND is set], the words of the first part, how many words beyond 16
// the FIFO may hold while this command is at its head, and whether the
// command runs while the draw-time budget is negative (and is not charged
// the 2 of starting).
struct CommandEntry {
  CommandHandler Handlers[4][8];
  std::uint8_t WordCount;
  std::uint8_t FifoAllowance;
  std::uint8_t Untimed;
};

// The GP0 command table, one row per command byte.
extern const std::array<const CommandEntry*, 256> Commands;

// Charges draw time; the budget wraps as 32-bit arithmetic.
inline void GPU_ChargeDrawTime(GPU_State& gpu, std::uint32_t cost) {
  gpu.DrawTimeAvail = static_cast<std::int32_t>(static_cast<std::uint32_t>(gpu.DrawTimeAvail) - cost);
}

// Applies a texture-page halfword (E1, and every textured polygon's own).
void SetTPage(GPU_State& gpu, std::uint32_t word);
// Recomputes the four texture-window terms from the window and the page.
void RecalcTexWindowStuff(GPU_State& gpu);
// Empties the texture cache.
void InvalidateTexCache(GPU_State& gpu);
// Empties the texture cache and the CLUT cache (its entries stay as they
// were, unread until the next refill).
void InvalidateCache(GPU_State& gpu);
