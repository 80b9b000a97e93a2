#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "devices/gpu/gpu.h"
#include "devices/gpu/gpu_commands.h"
#include "devices/gpu/gpu_state.h"
#include "devices/state/state_section.h"

namespace {

constexpr std::uint32_t kVramBytes = kGpuVramWidth * kGpuVramHeight * sizeof(std::uint16_t);
constexpr char kSectionName[] = "GPU";

// "InQuad_F3Vertices[0].x" to "InQuad_F3Vertices[2].precise[2]", the ten
// fields of each carried vertex in turn.
const std::array<std::string, 30>& vertexFieldNames() {
  static const std::array<std::string, 30> names = [] {
    static constexpr const char* kMembers[10] = {"x", "y", "u", "v", "r", "g", "b",
                                                 "precise[0]", "precise[1]", "precise[2]"};
    std::array<std::string, 30> out;
    for (int vertex = 0; vertex < 3; ++vertex) {
      for (int member = 0; member < 10; ++member) {
        out[vertex * 10 + member] = fmt::format("InQuad_F3Vertices[{}].{}", vertex, kMembers[member]);
      }
    }
    return out;
  }();
  return names;
}

// The section's 100 fields over one block, VRAM taken from `vram`.
std::vector<StateField> sectionFields(GPU_State& gpu, std::uint16_t* vram) {
  std::vector<StateField> fields;
  fields.reserve(101);
  const auto add = [&](void* data, std::uint32_t size, const char* name) { fields.push_back({data, size, 0, name}); };
  const auto flag = [&](bool* data, const char* name) {
    fields.push_back({data, 1, kStateFieldBool, name});
  };
  add(vram, kVramBytes, "&GPURAM[0][0]");
  add(&gpu.DMAControl, 4, "DMAControl");
  add(&gpu.ClipX0, 4, "ClipX0");
  add(&gpu.ClipY0, 4, "ClipY0");
  add(&gpu.ClipX1, 4, "ClipX1");
  add(&gpu.ClipY1, 4, "ClipY1");
  add(&gpu.OffsX, 4, "OffsX");
  add(&gpu.OffsY, 4, "OffsY");
  flag(&gpu.dtd, "dtd");
  flag(&gpu.dfe, "dfe");
  add(&gpu.MaskSetOR, 4, "MaskSetOR");
  add(&gpu.MaskEvalAND, 4, "MaskEvalAND");
  flag(&gpu.TexDisable, "TexDisable");
  flag(&gpu.TexDisableAllowChange, "TexDisableAllowChange");
  add(&gpu.tww, 1, "tww");
  add(&gpu.twh, 1, "twh");
  add(&gpu.twx, 1, "twx");
  add(&gpu.twy, 1, "twy");
  add(&gpu.TexPageX, 4, "TexPageX");
  add(&gpu.TexPageY, 4, "TexPageY");
  add(&gpu.SpriteFlip, 4, "SpriteFlip");
  add(&gpu.abr, 4, "abr");
  add(&gpu.TexMode, 4, "TexMode");
  add(gpu.BlitterFIFO.data, sizeof gpu.BlitterFIFO.data, "&BlitterFIFO.data[0]");
  add(&gpu.BlitterFIFO.read_pos, 4, "BlitterFIFO.read_pos");
  add(&gpu.BlitterFIFO.write_pos, 4, "BlitterFIFO.write_pos");
  add(&gpu.BlitterFIFO.in_count, 4, "BlitterFIFO.in_count");
  add(&gpu.DataReadBuffer, 4, "DataReadBuffer");
  add(&gpu.DataReadBufferEx, 4, "DataReadBufferEx");
  flag(&gpu.IRQPending, "IRQPending");
  add(&gpu.InCmd, 1, "InCmd");
  add(&gpu.InCmd_CC, 1, "InCmd_CC");
  add(&gpu.InQuad_clut, 4, "InQuad_clut");
  flag(&gpu.InQuad_invalidW, "InQuad_invalidW");
  add(&gpu.killQuadPart, 4, "killQuadPart");
  const auto& names = vertexFieldNames();
  for (int vertex = 0; vertex < 3; ++vertex) {
    TriVertex& v = gpu.InQuad_F3Vertices[vertex];
    void* members[10] = {&v.x, &v.y, &v.u, &v.v, &v.r, &v.g, &v.b, &v.precise[0], &v.precise[1], &v.precise[2]};
    for (int member = 0; member < 10; ++member) add(members[member], 4, names[vertex * 10 + member].c_str());
  }
  add(&gpu.InPLine_PrevPoint.x, 4, "InPLine_PrevPoint.x");
  add(&gpu.InPLine_PrevPoint.y, 4, "InPLine_PrevPoint.y");
  add(&gpu.InPLine_PrevPoint.r, 1, "InPLine_PrevPoint.r");
  add(&gpu.InPLine_PrevPoint.g, 1, "InPLine_PrevPoint.g");
  add(&gpu.InPLine_PrevPoint.b, 1, "InPLine_PrevPoint.b");
  add(&gpu.FBRW_X, 4, "FBRW_X");
  add(&gpu.FBRW_Y, 4, "FBRW_Y");
  add(&gpu.FBRW_W, 4, "FBRW_W");
  add(&gpu.FBRW_H, 4, "FBRW_H");
  add(&gpu.FBRW_CurY, 4, "FBRW_CurY");
  add(&gpu.FBRW_CurX, 4, "FBRW_CurX");
  add(&gpu.DisplayMode, 4, "DisplayMode");
  flag(&gpu.DisplayOff, "DisplayOff");
  add(&gpu.DisplayFB_XStart, 4, "DisplayFB_XStart");
  add(&gpu.DisplayFB_YStart, 4, "DisplayFB_YStart");
  add(&gpu.HorizStart, 4, "HorizStart");
  add(&gpu.HorizEnd, 4, "HorizEnd");
  add(&gpu.VertStart, 4, "VertStart");
  add(&gpu.VertEnd, 4, "VertEnd");
  add(&gpu.DisplayFB_CurYOffset, 4, "DisplayFB_CurYOffset");
  add(&gpu.DisplayFB_CurLineYReadout, 4, "DisplayFB_CurLineYReadout");
  flag(&gpu.InVBlank, "InVBlank");
  add(&gpu.LinesPerField, 4, "LinesPerField");
  add(&gpu.scanline, 4, "scanline");
  flag(&gpu.field, "field");
  flag(&gpu.field_ram_readout, "field_ram_readout");
  flag(&gpu.PhaseChange, "PhaseChange");
  add(&gpu.DotClockCounter, 4, "DotClockCounter");
  add(&gpu.GPUClockCounter, 8, "GPUClockCounter");
  add(&gpu.LineClockCounter, 4, "LineClockCounter");
  add(&gpu.LinePhase, 4, "LinePhase");
  add(&gpu.DrawTimeAvail, 4, "DrawTimeAvail");
  add(gpu.CLUT_Cache, sizeof gpu.CLUT_Cache, "&CLUT_Cache[0]");
  add(&gpu.CLUT_Cache_Tag, 4, "CLUT_Cache_Tag");
  add(&gpu.CLUT_Cache_Entries, 4, "CLUT_Cache_Entries");
  fields.push_back({nullptr, 0, 0, nullptr});
  return fields;
}

// Whether a polygon command could have decoded this vertex: an 11-bit
// position plus an 11-bit drawing offset, texel coordinates and colour
// channels of 8 bits.
bool decodable(const TriVertex& vertex) {
  const auto within = [](std::int32_t value, std::int32_t low, std::int32_t high) {
    return value >= low && value <= high;
  };
  return within(vertex.x, -2048, 2046) && within(vertex.y, -2048, 2046) && within(vertex.u, 0, 255) &&
         within(vertex.v, 0, 255) && within(vertex.r, 0, 255) && within(vertex.g, 0, 255) && within(vertex.b, 0, 255);
}

// Whether the CLUT cache is one the refills could have left: empty, or a
// key of theirs with the entries its depth reads (a 4-bit key may follow an
// 8-bit load of the same position).
bool clutCacheFormed(const GPU_State& gpu) {
  const std::uint32_t tag = gpu.CLUT_Cache_Tag;
  if (tag == kGpuInvalidTag) return gpu.CLUT_Cache_Entries == 0;
  if (tag & ~0x17FFFu) return false;
  return gpu.CLUT_Cache_Entries == 256 || (gpu.CLUT_Cache_Entries == 16 && !(tag & 0x10000));
}

// What a loaded section must hold before any of it reaches the core: the
// fields that index memory or bound a loop must name something the core can
// reach, and a pending operation or cached palette must be one its commands
// could have left.
bool validate(const GPU_State& gpu, std::string& error) {
  for (const std::uint8_t window : {gpu.tww, gpu.twh, gpu.twx, gpu.twy}) {
    if (window > 31) {
      error = fmt::format("texture window field {} is wider than 5 bits", window);
      return false;
    }
  }
  switch (gpu.InCmd) {
    case 0:
      break;
    case 1:
      if ((gpu.InCmd_CC & 0xE8) != 0x48) {
        error = fmt::format("poly-line pending for command 0x{:02X}, which is no poly-line", gpu.InCmd_CC);
        return false;
      }
      break;
    case 2:
      if ((gpu.InCmd_CC & 0xE8) != 0x28) {
        error = fmt::format("second triangle pending for command 0x{:02X}, which is no four-vertex polygon",
                            gpu.InCmd_CC);
        return false;
      }
      // The second triangle is drawn from the held vertices 1 and 2, held
      // as decoded; values no command decodes would reach the rasterizer.
      for (int i = 1; i < 3; ++i) {
        if (!decodable(gpu.InQuad_F3Vertices[i])) {
          error = fmt::format("held vertex {} of the pending four-vertex polygon is none its command decodes", i);
          return false;
        }
      }
      break;
    case 4:
    case 8: {
      const bool inside = gpu.FBRW_X <= 0x3FF && gpu.FBRW_Y <= 0x3FF && gpu.FBRW_W >= 1 && gpu.FBRW_W <= 1024 &&
                          gpu.FBRW_H >= 1 && gpu.FBRW_H <= 512 && gpu.FBRW_CurX >= gpu.FBRW_X &&
                          gpu.FBRW_CurX < gpu.FBRW_X + gpu.FBRW_W && gpu.FBRW_CurY >= gpu.FBRW_Y &&
                          gpu.FBRW_CurY < gpu.FBRW_Y + gpu.FBRW_H;
      if (!inside) {
        error = fmt::format("VRAM transfer pending at ({}, {}) outside its rectangle {}x{} at ({}, {})",
                            gpu.FBRW_CurX, gpu.FBRW_CurY, gpu.FBRW_W, gpu.FBRW_H, gpu.FBRW_X, gpu.FBRW_Y);
        return false;
      }
      break;
    }
    default:
      error = fmt::format("pending operation {} is none the core knows", gpu.InCmd);
      return false;
  }
  if (gpu.LinesPerField == 0) {
    error = "a field of 0 lines";
    return false;
  }
  if (gpu.GPUClockCounter > 0xFFFF) {
    error = fmt::format("GPU clock fraction 0x{:X} is wider than 16 bits", gpu.GPUClockCounter);
    return false;
  }
  if (!clutCacheFormed(gpu)) {
    error = fmt::format("CLUT cache key 0x{:X} with {} entries is none a palette load leaves", gpu.CLUT_Cache_Tag,
                        gpu.CLUT_Cache_Entries);
    return false;
  }
  return true;
}

void clampLoaded(GPU_State& gpu) {
  GPU_BlitterFIFO& fifo = gpu.BlitterFIFO;
  fifo.read_pos &= 31;
  fifo.write_pos &= 31;
  fifo.in_count = std::min<std::uint32_t>(fifo.in_count, 32);
  gpu.HorizStart &= 0xFFF;
  gpu.HorizEnd &= 0xFFF;
  gpu.DisplayFB_CurYOffset &= 0x1FF;
  gpu.DisplayFB_CurLineYReadout &= 0x1FF;
  gpu.TexPageX &= 0x3C0;
  gpu.TexPageY &= 0x100;
  gpu.abr &= 3;
  gpu.TexMode &= 3;
  gpu.ClipX0 &= 0x3FF;
  gpu.ClipY0 &= 0x3FF;
  gpu.ClipX1 &= 0x3FF;
  gpu.ClipY1 &= 0x3FF;
  gpu.OffsX = GPU_SignExtend11(static_cast<std::uint32_t>(gpu.OffsX));
  gpu.OffsY = GPU_SignExtend11(static_cast<std::uint32_t>(gpu.OffsY));
}

int loadSection(GPU_State& gpu, StateBuffer* stream) {
  // Everything lands in a copy first, so a refused section leaves the core
  // exactly as it was.
  auto staged = std::make_unique<GPU_State>(gpu);
  // A section saved without the CLUT cache loads with an empty one: what the
  // live cache holds belongs to whatever the core drew before.
  staged->CLUT_Cache_Tag = kGpuInvalidTag;
  staged->CLUT_Cache_Entries = 0;
  auto stagedVram = std::make_unique<std::uint16_t[]>(kGpuVramWidth * kGpuVramHeight);
  std::memcpy(stagedVram.get(), gpu.GPURAM, kVramBytes);
  const std::vector<StateField> fields = sectionFields(*staged, stagedVram.get());
  if (!VRSS_StateAction(stream, 1, fields.data(), kSectionName)) return 0;
  std::string error;
  if (!validate(*staged, error)) return VRSS_Refuse(fmt::format("section '{}': {}", kSectionName, error).c_str());

  std::uint16_t* vram = gpu.GPURAM;
  gpu = *staged;
  gpu.GPURAM = vram;
  std::memcpy(gpu.GPURAM, stagedVram.get(), kVramBytes);
  clampLoaded(gpu);
  RecalcTexWindowStuff(gpu);
  ++gpu.DrawStateGeneration;
  // The texture cache is not in the section: what it holds belongs to
  // whatever the core drew before, not to the state just loaded.
  InvalidateTexCache(gpu);
  return 1;
}

}  // namespace

int GPU_StateAction(StateBuffer* stream, int load) {
  GPU_State& gpu = *GPU_CurState();
  if (load) return loadSection(gpu, stream);
  const std::vector<StateField> fields = sectionFields(gpu, gpu.GPURAM);
  return VRSS_StateAction(stream, 0, fields.data(), kSectionName);
}
