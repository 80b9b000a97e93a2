#pragma once
#include <cstdint>

// The console GPU core: a procedural module over one plain state block, the
// bound one. It takes GP0 and GP1 words, queues GP0 words in a 32-word FIFO,
// runs VRAM fills, copies and CPU transfers, hands drawing commands to the
// drawing families, answers GPUSTAT and GPUREAD, runs the display timing and
// saves itself as the state section "GPU". Emulation thread only.

struct GPU_State;
struct GPU_ScanoutTarget;
struct StateBuffer;

// A zeroed block without VRAM; the caller owns it. Bind it and run GPU_Init.
GPU_State* GPU_NewState();
// Frees the block and its VRAM; a bound block is unbound first.
void GPU_FreeState(GPU_State* state);
// Null binds the default block. Binding another block empties its texture
// and CLUT caches: what they hold may predate the block's last rebinding.
void GPU_BindState(GPU_State* state);
// Inline: a device checks its binding before every port access.
extern GPU_State* corvane_gpu_bound;
inline GPU_State* GPU_CurState() { return corvane_gpu_bound; }

// Allocates the bound block's zeroed VRAM and builds its tables. pal is the
// hardware standard; the visible lines bound the scanout; the core draws at
// VRAM's own resolution only, so a shift other than 0 is refused. False when
// the VRAM cannot be allocated.
bool GPU_Init(bool pal, std::int32_t firstLine, std::int32_t lastLine, std::uint8_t shift);
// Hard reset of the bound block: VRAM cleared, timing restarted, soft reset.
void GPU_Power();
// Frees the bound block's VRAM.
void GPU_Destroy();

// A 32-bit store to the GPU ports: address bit 2 clear is GP0, set is GP1;
// the value moves to the byte lane of the address's low two bits.
void GPU_Write(std::uint32_t address, std::uint32_t value);
// Address bit 2 set reads GPUSTAT, clear reads GPUREAD.
std::uint32_t GPU_Read(std::uint32_t address);
// GP0 words that only wait in the FIFO: from the front of `words`, queues
// each word that a GP0 write would accept without running or holding back
// any command part, and stops before the first that would do more. Answers
// how many were queued; the core is then as that many GP0 writes leave it.
std::uint32_t GPU_QueueGp0(const std::uint32_t* words, std::uint32_t count);
// A whole command in one call: with the FIFO empty and no command part
// pending, when `words` are exactly the first part of the command that
// words[0] starts and the budget does not hold it back, leaves the core as
// `count` GP0 writes of them would and answers true. Otherwise changes
// nothing and answers false.
bool GPU_RunGp0Command(const std::uint32_t* words, std::uint32_t count);

// Saves (load 0) or loads the section "GPU". A load that is malformed or
// whose values would index outside the core's memory changes nothing and
// answers 0; a good load re-derives what the section does not carry and
// empties the texture cache. The CLUT cache is saved with the rest, so a
// four-vertex polygon saved between its halves finishes as it would have.
int GPU_StateAction(StateBuffer* stream, int load);

// Advances the display timing to a CPU time stamp; answers the time stamp of
// the next timing event.
std::int32_t GPU_Update(std::int32_t timestamp);
// Points the scanout at a target (null for none) and re-arms the field-end
// notice.
void GPU_StartFrame(GPU_ScanoutTarget* target);
void GPU_ResetTS();
// Called when a field is over, at most once per line, while re-armed.
void GPU_SetFieldEndHook(void (*hook)(void* context), void* context);

std::uint16_t* GPU_get_vram();
std::uint8_t GPU_get_upscale_shift();
// GP1 0x05 writes since GPU_Init; neither a reset nor a loaded state moves it.
std::uint32_t GPU_get_display_change_count();

std::uint32_t corvane_gpu_fifo_depth();
// Sets the draw-time budget to 0x20000000, so queued commands never wait.
void corvane_gpu_grant_drawtime();

// Process-wide counters that only grow: 0 words accepted, 1 words refused,
// 2 command parts executed, 3 polygon first parts, 4 second halves of
// four-vertex polygons, 5 line first parts, 6 poly-line vertices, 7 sprites,
// 8 VRAM transfers and copies, 9 fills, 10 environment commands, 11 0x00 and
// 0x01, 12 other command bytes (13 the last of them), 14 drawing commands
// without a handler, 15 commands held back by a negative budget.
inline constexpr int kGpuCensusSize = 16;
extern std::uint64_t corvane_gpu_census[kGpuCensusSize];
