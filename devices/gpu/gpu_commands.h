#pragma once
#include <cstdint>

struct GPU_State;

// The GP0 commands the core carries out itself, and the helpers of the port
// paths that live beside them.
void Command_ClearCache(GPU_State& gpu, const std::uint32_t* cb);
void Command_FBFill(GPU_State& gpu, const std::uint32_t* cb);
void Command_IRQ(GPU_State& gpu, const std::uint32_t* cb);
void Command_FBCopy(GPU_State& gpu, const std::uint32_t* cb);
void Command_FBWrite(GPU_State& gpu, const std::uint32_t* cb);
void Command_FBRead(GPU_State& gpu, const std::uint32_t* cb);
void Command_DrawMode(GPU_State& gpu, const std::uint32_t* cb);
void Command_TexWindow(GPU_State& gpu, const std::uint32_t* cb);
void Command_Clip0(GPU_State& gpu, const std::uint32_t* cb);
void Command_Clip1(GPU_State& gpu, const std::uint32_t* cb);
void Command_DrawingOffset(GPU_State& gpu, const std::uint32_t* cb);
void Command_MaskSetting(GPU_State& gpu, const std::uint32_t* cb);

// One word of a CPU-to-VRAM transfer in progress.
void GPU_TransferWord(GPU_State& gpu, std::uint32_t word);
// GPUREAD: two pixels of a VRAM-to-CPU transfer, or the read buffer.
std::uint32_t GPU_ReadData(GPU_State& gpu);
// The drawing offset's 11-bit signed values.
inline std::int32_t GPU_SignExtend11(std::uint32_t value) { return static_cast<std::int32_t>(value << 21) >> 21; }

// One command-processor step when words wait and no VRAM read is under way.
void GPU_RunFifo(GPU_State& gpu);
