#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "devices/gpu/gpu.h"
#include "devices/gpu/gpu_commands.h"
#include "devices/gpu/gpu_state.h"

std::uint64_t corvane_gpu_census[kGpuCensusSize];

namespace {
GPU_State gpu_default_state;
}  // namespace

GPU_State* corvane_gpu_bound = &gpu_default_state;

namespace {

constexpr std::uint32_t kNtscClockRatio = 103896;
constexpr std::uint32_t kPalClockRatio = 102948;
constexpr std::int32_t kGrantedDrawTime = 0x20000000;

enum Census {
  kAccepted = 0,
  kRefused = 1,
  kParts = 2,
  kPolygons = 3,
  kQuadSecondHalves = 4,
  kLines = 5,
  kPolyLineVertices = 6,
  kSprites = 7,
  kTransfers = 8,
  kFills = 9,
  kEnvironment = 10,
  kResets = 11,
  kOther = 12,
  kLastOther = 13,
  kNoHandler = 14,
  kHeldBack = 15,
};

void count(Census index) { ++corvane_gpu_census[index]; }

void countFirstPart(std::uint8_t command) {
  if (command >= 0x20 && command <= 0x3F) {
    count(kPolygons);
  } else if (command >= 0x40 && command <= 0x5F) {
    count(kLines);
  } else if (command >= 0x60 && command <= 0x7F) {
    count(kSprites);
  } else if (command >= 0x80 && command <= 0xDF) {
    count(kTransfers);
  } else if (command == 0x02) {
    count(kFills);
  } else if (command >= 0xE1 && command <= 0xE6) {
    count(kEnvironment);
  } else if (command <= 0x01) {
    count(kResets);
  } else {
    count(kOther);
    corvane_gpu_census[kLastOther] = command;
  }
}

void raiseDrawTimeToZero(GPU_State& gpu) {
  if (gpu.DrawTimeAvail < 0) gpu.DrawTimeAvail = 0;
}

void emptyFifo(GPU_State& gpu) {
  gpu.BlitterFIFO.read_pos = 0;
  gpu.BlitterFIFO.write_pos = 0;
  gpu.BlitterFIFO.in_count = 0;
}

std::uint32_t fifoHead(const GPU_State& gpu) { return gpu.BlitterFIFO.data[gpu.BlitterFIFO.read_pos]; }

std::uint32_t fifoPop(GPU_State& gpu) {
  GPU_BlitterFIFO& fifo = gpu.BlitterFIFO;
  const std::uint32_t word = fifo.data[fifo.read_pos];
  fifo.read_pos = (fifo.read_pos + 1) & 31;
  --fifo.in_count;
  return word;
}

// Pops `count` (at most 32) queued words. They are read where they lie when
// they do not wrap, else gathered into `spare`; the ring keeps them until the
// next write, and nothing writes GP0 while a command part runs.
const std::uint32_t* fifoTake(GPU_State& gpu, std::uint32_t count, std::uint32_t* spare) {
  GPU_BlitterFIFO& fifo = gpu.BlitterFIFO;
  const std::uint32_t first = fifo.read_pos;
  fifo.read_pos = (first + count) & 31;
  fifo.in_count -= count;
  if (first + count <= 32) return &fifo.data[first];
  const std::uint32_t beforeEnd = 32 - first;
  std::memcpy(spare, &fifo.data[first], beforeEnd * sizeof *spare);
  std::memcpy(spare + beforeEnd, fifo.data, (count - beforeEnd) * sizeof *spare);
  return spare;
}

// Appends `count` words; the caller has checked they fit. Inlined, a
// command run whole pays no call to queue its words.
[[gnu::always_inline]] inline void fifoPush(GPU_BlitterFIFO& fifo, const std::uint32_t* words, std::uint32_t count) {
  const std::uint32_t first = fifo.write_pos;
  const std::uint32_t beforeEnd = std::min(count, 32 - first);
  std::memcpy(&fifo.data[first], words, beforeEnd * sizeof *words);
  if (count > beforeEnd) std::memcpy(fifo.data, words + beforeEnd, (count - beforeEnd) * sizeof *words);
  fifo.write_pos = (first + count) & 31;
  fifo.in_count += count;
}

void softReset(GPU_State& gpu) {
  gpu.IRQPending = false;
  InvalidateCache(gpu);
  gpu.DMAControl = 0;
  raiseDrawTimeToZero(gpu);
  emptyFifo(gpu);
  gpu.DataReadBufferEx = 0;
  gpu.InCmd = 0;
  gpu.DisplayOff = true;
  gpu.DisplayFB_XStart = 0;
  gpu.DisplayFB_YStart = 0;
  gpu.DisplayMode = 0;
  gpu.HorizStart = 0x200;
  gpu.HorizEnd = 0xC00;
  gpu.VertStart = 0x10;
  gpu.VertEnd = 0x100;
  gpu.dtd = false;
  gpu.dfe = false;
  gpu.tww = gpu.twh = gpu.twx = gpu.twy = 0;
  gpu.TexPageX = gpu.TexPageY = 0;
  gpu.SpriteFlip = 0;
  gpu.abr = 0;
  gpu.TexMode = 0;
  gpu.ClipX0 = gpu.ClipY0 = gpu.ClipX1 = gpu.ClipY1 = 0;
  gpu.OffsX = gpu.OffsY = 0;
  gpu.MaskSetOR = gpu.MaskEvalAND = 0;
  gpu.TexDisable = false;
  gpu.TexDisableAllowChange = false;
  RecalcTexWindowStuff(gpu);
}

// Whether a textured polygon's page halfword would leave every register as
// it is, so applying it can be skipped: most polygons repeat the page in
// force. The window terms need no refresh then, as every write of what they
// derive from recomputes them and a fresh state starts with those of its
// zero window and page.
[[gnu::always_inline]] inline bool pageInForce(const GPU_State& gpu, std::uint32_t word) {
  return ((word >> 7) & 3) == gpu.TexMode && (word & 0xF) * 64 == gpu.TexPageX &&
         ((word & 0x10) ? 256u : 0u) == gpu.TexPageY && ((word >> 5) & 3) == gpu.abr &&
         (!gpu.TexDisableAllowChange || static_cast<bool>((word >> 11) & 1) == gpu.TexDisable);
}

// Runs one command part, `cb` holding its words; the words have left the
// FIFO. Inlined, a command run whole skips the tests of a continuation.
[[gnu::always_inline]] inline void runPart(GPU_State& gpu, std::uint8_t command, const std::uint32_t* cb) {
  const bool continuation = gpu.InCmd == 1 || gpu.InCmd == 2;
  count(kParts);
  if (gpu.InCmd == 1) {
    count(kPolyLineVertices);
  } else if (gpu.InCmd == 2) {
    count(kQuadSecondHalves);
  } else {
    countFirstPart(command);
  }
  const CommandEntry& row = *Commands[command];
  if (!continuation) {
    if (!row.Untimed) GPU_ChargeDrawTime(gpu, 2);
    if ((command & 0xE4) == 0x24) {
      const std::uint32_t page = cb[(command & 0x10) ? 5 : 4] >> 16;
      if (!pageInForce(gpu, page)) SetTPage(gpu, page);
    } else if ((command & 0xE0) == 0xC0) {
      return Command_FBRead(gpu, cb);
    } else if ((command & 0xE0) == 0xA0) {
      return Command_FBWrite(gpu, cb);
    } else if ((command & 0xE0) == 0x80) {
      return Command_FBCopy(gpu, cb);
    }
  }
  if (!row.Handlers[gpu.abr][gpu.TexMode]) {
    if (command >= 0x20 && command <= 0x7F) count(kNoHandler);
    return;
  }
  row.Handlers[gpu.abr][gpu.TexMode + (gpu.MaskEvalAND ? 4 : 0)](gpu, cb);
}

// Takes a part's words off the FIFO and runs it. Out of line: most steps
// only find their command still short of words, and stay cheap without the
// spill of a part's run.
[[gnu::noinline]] void takePart(GPU_State& gpu, std::uint8_t command, std::uint32_t needed) {
  std::uint32_t spare[32];
  runPart(gpu, command, fifoTake(gpu, needed, spare));
}

// One step of the command processor: at most one command part.
void processFifo(GPU_State& gpu) {
  GPU_BlitterFIFO& fifo = gpu.BlitterFIFO;
  std::uint32_t needed = 0;
  std::uint8_t command = 0;
  switch (gpu.InCmd) {
    case 1:
      if (gpu.DrawTimeAvail < 0) return count(kHeldBack);
      if ((fifoHead(gpu) & 0xF000F000u) == 0x50005000u) {
        fifoPop(gpu);
        gpu.InCmd = 0;
        return;
      }
      command = gpu.InCmd_CC;
      needed = (gpu.InCmd_CC & 0x10) ? 2 : 1;
      break;
    case 2:
      if (gpu.DrawTimeAvail < 0) return count(kHeldBack);
      command = gpu.InCmd_CC;
      needed = 1 + ((gpu.InCmd_CC >> 2) & 1) + ((gpu.InCmd_CC >> 4) & 1);
      break;
    case 4:
      GPU_TransferWord(gpu, fifoPop(gpu));
      return;
    default:
      command = static_cast<std::uint8_t>(fifoHead(gpu) >> 24);
      needed = Commands[command]->WordCount;
      if (gpu.DrawTimeAvail < 0 && !Commands[command]->Untimed) return count(kHeldBack);
      break;
  }
  if (fifo.in_count < needed) return;
  takePart(gpu, command, needed);
}

// A word written now would be refused.
bool fifoFull(const GPU_State& gpu) {
  const GPU_BlitterFIFO& fifo = gpu.BlitterFIFO;
  return fifo.in_count >= 16 &&
         (gpu.InCmd != 0 || fifo.in_count - 16 >= Commands[fifoHead(gpu) >> 24]->FifoAllowance);
}

void writeGp0(GPU_State& gpu, std::uint32_t word) {
  GPU_BlitterFIFO& fifo = gpu.BlitterFIFO;
  if (fifoFull(gpu)) return count(kRefused);
  count(kAccepted);
  fifo.data[fifo.write_pos] = word;
  fifo.write_pos = (fifo.write_pos + 1) & 31;
  ++fifo.in_count;
  if (gpu.InCmd != 8) processFifo(gpu);
}

void gpuInformation(GPU_State& gpu, std::uint32_t index) {
  std::uint32_t value = 0;
  switch (index) {
    case 2:
      value = gpu.tww | (gpu.twh << 5) | (gpu.twx << 10) | (gpu.twy << 15) | (gpu.DataReadBufferEx & 0xFFF00000u);
      break;
    case 3:
      value = static_cast<std::uint32_t>(gpu.ClipX0) | (static_cast<std::uint32_t>(gpu.ClipY0) << 10) |
              (gpu.DataReadBufferEx & 0xFFF00000u);
      break;
    case 4:
      value = static_cast<std::uint32_t>(gpu.ClipX1) | (static_cast<std::uint32_t>(gpu.ClipY1) << 10) |
              (gpu.DataReadBufferEx & 0xFFF00000u);
      break;
    case 5:
      value = (static_cast<std::uint32_t>(gpu.OffsX) & 0x7FF) |
              ((static_cast<std::uint32_t>(gpu.OffsY) << 11) & 0x3FF800) | (gpu.DataReadBufferEx & 0xFFC00000u);
      break;
    case 7:
      value = 2;
      break;
    case 8:
      value = 0;
      break;
    default:
      return;
  }
  gpu.DataReadBuffer = gpu.DataReadBufferEx = value;
}

void writeGp1(GPU_State& gpu, std::uint32_t value) {
  ++gpu.DrawStateGeneration;
  switch (value >> 24) {
    case 0x00:
      softReset(gpu);
      break;
    case 0x01:
      raiseDrawTimeToZero(gpu);
      emptyFifo(gpu);
      gpu.InCmd = 0;
      break;
    case 0x02:
      gpu.IRQPending = false;
      break;
    case 0x03:
      gpu.DisplayOff = value & 1;
      break;
    case 0x04:
      gpu.DMAControl = value & 3;
      break;
    case 0x05:
      gpu.DisplayFB_XStart = value & 0x3FE;
      gpu.DisplayFB_YStart = (value >> 10) & 0x1FF;
      ++gpu.DisplayChangeCount;
      break;
    case 0x06:
      gpu.HorizStart = value & 0xFFF;
      gpu.HorizEnd = (value >> 12) & 0xFFF;
      break;
    case 0x07:
      gpu.VertStart = value & 0x3FF;
      gpu.VertEnd = (value >> 10) & 0x3FF;
      break;
    case 0x08:
      gpu.DisplayMode = value & 0xFF;
      break;
    case 0x09:
      gpu.TexDisableAllowChange = value & 1;
      break;
    case 0x10:
      gpuInformation(gpu, value & 0xF);
      break;
    default:
      break;
  }
}

std::uint32_t readStatus(const GPU_State& gpu) {
  const GPU_BlitterFIFO& fifo = gpu.BlitterFIFO;
  std::uint32_t status = (gpu.TexPageX / 64) | ((gpu.TexPageY / 256) << 4) | (gpu.abr << 5) | (gpu.TexMode << 7);
  status |= static_cast<std::uint32_t>(gpu.dtd) << 9;
  status |= static_cast<std::uint32_t>(gpu.dfe) << 10;
  status |= static_cast<std::uint32_t>(gpu.MaskSetOR != 0) << 11;
  status |= static_cast<std::uint32_t>(gpu.MaskEvalAND != 0) << 12;
  status |= static_cast<std::uint32_t>(!gpu.field) << 13;
  status |= ((gpu.DisplayMode >> 7) & 1) << 14;
  status |= static_cast<std::uint32_t>(gpu.TexDisable) << 15;
  status |= ((gpu.DisplayMode >> 6) & 1) << 16;
  status |= (gpu.DisplayMode & 0x3F) << 17;
  status |= static_cast<std::uint32_t>(gpu.DisplayOff) << 23;
  status |= static_cast<std::uint32_t>(gpu.IRQPending) << 24;
  status |= static_cast<std::uint32_t>(fifo.in_count == 0 && gpu.DrawTimeAvail >= 0 && gpu.InCmd == 0) << 26;
  const bool readyToSend = gpu.InCmd == 8;
  status |= static_cast<std::uint32_t>(readyToSend) << 27;
  const bool readyForBlock =
      !(gpu.InCmd & 3) &&
      (fifo.in_count == 0 || (!(gpu.InCmd & 12) && fifo.in_count < Commands[fifoHead(gpu) >> 24]->FifoAllowance));
  status |= static_cast<std::uint32_t>(readyForBlock) << 28;
  // The data request follows the transfer direction GP1(04h) chose.
  bool dataRequest = false;
  switch (gpu.DMAControl & 3) {
    case 1: dataRequest = !fifoFull(gpu); break;
    case 2: dataRequest = readyForBlock; break;
    case 3: dataRequest = readyToSend; break;
    default: break;
  }
  status |= static_cast<std::uint32_t>(dataRequest) << 25;
  status |= (gpu.DMAControl & 3) << 29;
  status |= (gpu.DisplayFB_CurLineYReadout & 1) << 31;
  return status;
}

void releaseVram(GPU_State& gpu) {
  std::free(gpu.GPURAM);
  gpu.GPURAM = nullptr;
}

}  // namespace

GPU_State* GPU_NewState() { return new GPU_State{}; }

void GPU_FreeState(GPU_State* state) {
  if (!state || state == &gpu_default_state) return;
  if (corvane_gpu_bound == state) GPU_BindState(nullptr);
  releaseVram(*state);
  delete state;
}

void GPU_BindState(GPU_State* state) {
  GPU_State* next = state ? state : &gpu_default_state;
  if (next == corvane_gpu_bound) return;
  corvane_gpu_bound = next;
  InvalidateCache(*corvane_gpu_bound);
}

bool GPU_Init(bool pal, std::int32_t firstLine, std::int32_t lastLine, std::uint8_t shift) {
  GPU_State& gpu = *corvane_gpu_bound;
  if (shift != 0) return false;
  if (!gpu.GPURAM) {
    gpu.GPURAM = static_cast<std::uint16_t*>(std::calloc(kGpuVramWidth * kGpuVramHeight, sizeof(std::uint16_t)));
    if (!gpu.GPURAM) return false;
  }
  gpu.HardwarePAL = pal;
  gpu.GPUClockRatio = pal ? kPalClockRatio : kNtscClockRatio;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      for (int level = 0; level < 512; ++level) {
        const int value = (level + kGpuDitherTable[y][x]) >> 3;
        gpu.DitherLUT[y][x][level] = static_cast<std::uint8_t>(value < 0 ? 0 : value > 31 ? 31 : value);
      }
    }
  }
  gpu.FirstVisibleLine = firstLine;
  gpu.LastVisibleLine = lastLine;
  gpu.upscale_shift = shift;
  gpu.killQuadPart = 0;
  gpu.DisplayChangeCount = 0;
  gpu.DisplayMayBeDirty = 0;
  return true;
}

void GPU_Power() {
  GPU_State& gpu = *corvane_gpu_bound;
  // Keep what initialisation made and what the owner hooked up; everything
  // else starts from zero.
  GPU_State kept = gpu;
  gpu = GPU_State{};
  gpu.GPURAM = kept.GPURAM;
  gpu.GPUClockRatio = kept.GPUClockRatio;
  gpu.HardwarePAL = kept.HardwarePAL;
  gpu.FirstVisibleLine = kept.FirstVisibleLine;
  gpu.LastVisibleLine = kept.LastVisibleLine;
  gpu.upscale_shift = kept.upscale_shift;
  gpu.scanout = kept.scanout;
  gpu.fieldEndHook = kept.fieldEndHook;
  gpu.fieldEndContext = kept.fieldEndContext;
  gpu.DrawStateGeneration = kept.DrawStateGeneration + 1;
  gpu.DisplayChangeCount = kept.DisplayChangeCount;
  gpu.DisplayMayBeDirty = kept.DisplayMayBeDirty;
  std::memcpy(gpu.DitherLUT, kept.DitherLUT, sizeof gpu.DitherLUT);

  std::memset(gpu.GPURAM, 0, kGpuVramWidth * kGpuVramHeight * sizeof(std::uint16_t));
  gpu.CLUT_Cache_Tag = kGpuInvalidTag;
  std::memset(gpu.TexCache, 0xFF, sizeof gpu.TexCache);
  gpu.InVBlank = true;
  gpu.LinesPerField = 263;
  gpu.LineClockCounter = 3212;
  softReset(gpu);
}

void GPU_Destroy() { releaseVram(*corvane_gpu_bound); }

void GPU_Write(std::uint32_t address, std::uint32_t value) {
  value <<= (address & 3) * 8;
  if (address & 4) {
    writeGp1(*corvane_gpu_bound, value);
  } else {
    writeGp0(*corvane_gpu_bound, value);
  }
}

namespace {

// An empty FIFO whose next word goes where the next read takes it from, as
// the core leaves it; a loaded state may hold an empty one whose positions
// part, where the word read next is an old one.
bool emptyInStep(const GPU_BlitterFIFO& fifo) { return fifo.in_count == 0 && fifo.read_pos == fifo.write_pos; }

}  // namespace

std::uint32_t GPU_QueueGp0(const std::uint32_t* words, std::uint32_t count) {
  GPU_State& gpu = *corvane_gpu_bound;
  GPU_BlitterFIFO& fifo = gpu.BlitterFIFO;
  if (gpu.InCmd != 0 || count == 0 || (fifo.in_count == 0 && !emptyInStep(fifo))) return 0;
  // A write only queues its word while the command at the head still lacks
  // words after it, the budget does not hold the command back, and the FIFO
  // is not full for that command.
  const CommandEntry& row = *Commands[(fifo.in_count == 0 ? words[0] : fifoHead(gpu)) >> 24];
  if (gpu.DrawTimeAvail < 0 && !row.Untimed) return 0;
  const std::uint32_t lacking = row.WordCount > fifo.in_count + 1 ? row.WordCount - fifo.in_count - 1 : 0;
  const std::uint32_t roomy = fifo.in_count < 16u + row.FifoAllowance ? 16u + row.FifoAllowance - fifo.in_count : 0;
  const std::uint32_t queued = std::min({count, lacking, roomy});
  fifoPush(fifo, words, queued);
  corvane_gpu_census[kAccepted] += queued;
  return queued;
}

bool GPU_RunGp0Command(const std::uint32_t* words, std::uint32_t count) {
  GPU_State& gpu = *corvane_gpu_bound;
  GPU_BlitterFIFO& fifo = gpu.BlitterFIFO;
  if (gpu.InCmd != 0 || !emptyInStep(fifo) || count == 0) return false;
  // Written one by one, each word but the last would only wait in the FIFO:
  // it stays far from full, and under a budget that lets the command run
  // none of them is counted as held back.
  const auto command = static_cast<std::uint8_t>(words[0] >> 24);
  const CommandEntry& row = *Commands[command];
  if (row.WordCount != count || (gpu.DrawTimeAvail < 0 && !row.Untimed)) return false;
  fifoPush(fifo, words, count);
  fifo.read_pos = fifo.write_pos;
  fifo.in_count = 0;
  corvane_gpu_census[kAccepted] += count;
  runPart(gpu, command, words);
  return true;
}

std::uint32_t GPU_Read(std::uint32_t address) {
  const std::uint32_t value = (address & 4) ? readStatus(*corvane_gpu_bound) : GPU_ReadData(*corvane_gpu_bound);
  return value >> ((address & 3) * 8);
}

void GPU_RunFifo(GPU_State& gpu) {
  if (gpu.BlitterFIFO.in_count && gpu.InCmd != 8) processFifo(gpu);
}

std::uint16_t* GPU_get_vram() { return corvane_gpu_bound->GPURAM; }

std::uint8_t GPU_get_upscale_shift() { return corvane_gpu_bound->upscale_shift; }

std::uint32_t GPU_get_display_change_count() { return corvane_gpu_bound->DisplayChangeCount; }

std::uint32_t corvane_gpu_fifo_depth() { return corvane_gpu_bound->BlitterFIFO.in_count; }

void corvane_gpu_grant_drawtime() { corvane_gpu_bound->DrawTimeAvail = kGrantedDrawTime; }

void GPU_SetFieldEndHook(void (*hook)(void* context), void* context) {
  corvane_gpu_bound->fieldEndHook = hook;
  corvane_gpu_bound->fieldEndContext = context;
}
