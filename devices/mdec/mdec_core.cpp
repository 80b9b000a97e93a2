#include "devices/mdec/mdec.h"

#include <algorithm>
#include <cstring>

#include "devices/mdec/mdec_engine.h"
#include "devices/mdec/mdec_state.h"

namespace {

MDEC_State mdec_default_state;
MDEC_State* mdec_cur = &mdec_default_state;

// The cap on the clock budget: wide enough that decoding is never held back
// by it.
constexpr std::int64_t kEventCycles = 2147483647;
// What a word written to the data port brings: decoding is not timed, so
// enough for any command to run as far as its input and output allow.
constexpr std::int32_t kPortClocks = 1 << 30;

constexpr std::uint32_t kControlReset = 1u << 31;
constexpr std::uint32_t kControlDmaIn = 1u << 30;
constexpr std::uint32_t kControlDmaOut = 1u << 29;

// Words of one pixel row of a block on DMA output, by depth; 4- and 8-bit
// output is not placed.
constexpr std::uint8_t kRowWords[4] = {0, 0, 6, 4};

// The row, in row widths, at which each word of a 16-row run lands from
// where the reader stands: rows 8 to 15 belong to the right-hand blocks,
// which leave the core right after the left-hand ones.
constexpr std::int8_t kPlacementRows[16] = {0, 1, 2, 3, 4, 5, 6, 7, -7, -6, -5, -4, -3, -2, -1, 0};

bool fifoEmpty(const MDEC_FIFO& fifo) { return fifo.in_count == 0; }
bool fifoFull(const MDEC_FIFO& fifo) { return fifo.in_count >= kMdecFifoWords; }

void fifoPush(MDEC_FIFO& fifo, std::uint32_t word) {
  fifo.data[fifo.write_pos] = word;
  fifo.write_pos = (fifo.write_pos + 1) % kMdecFifoWords;
  ++fifo.in_count;
}

std::uint32_t fifoPop(MDEC_FIFO& fifo) {
  const std::uint32_t word = fifo.data[fifo.read_pos];
  fifo.read_pos = (fifo.read_pos + 1) % kMdecFifoWords;
  --fifo.in_count;
  return word;
}

void fifoClear(MDEC_FIFO& fifo) { fifo.read_pos = fifo.write_pos = fifo.in_count = 0; }

void endCommand(MDEC_State& s) {
  s.InCommand = false;
  s.MDRPhase = kMdecAwaitCommand;
}

void beginCommand(MDEC_State& s) {
  switch (MDEC_CommandNumber(s.Command)) {
    case 1:
      fifoClear(s.OutFIFO);
      // Both, so that no offset is left past the count: the state loader
      // refuses that.
      s.PixelBufferCount32 = 0;
      s.PixelBufferReadOffset = 0;
      s.CoeffIndex = 0;
      s.DecodeWB = MDEC_Depth(s.Command) >= 2 ? 0 : 2;
      s.RAMOffsetWWS = kRowWords[MDEC_Depth(s.Command)];
      s.RAMOffsetY = 0;
      s.RAMOffsetCounter = s.RAMOffsetWWS;
      // A count of 0 means 65,536 words.
      s.InCounter = static_cast<std::uint16_t>((s.Command & 0xFFFF) - 1);
      s.MDRPhase = kMdecAwaitDecodeWord;
      return;
    case 2:
      s.QMIndex = 0;
      s.InCounter = (s.Command & 1) != 0 ? 31 : 15;
      s.MDRPhase = kMdecAwaitQuantWord;
      return;
    case 3:
      s.IDCTMIndex = 0;
      s.InCounter = 31;
      s.MDRPhase = kMdecAwaitIdctWord;
      return;
    default:
      s.InCounter = static_cast<std::uint16_t>(s.Command & 0xFFFF);
      endCommand(s);
      return;
  }
}

void takeQuantWord(MDEC_State& s, std::uint32_t word) {
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t at = s.QMIndex & 127;
    s.QMatrix[at >> 6][at & 63] = static_cast<std::uint8_t>(word >> (8 * i));
    s.QMIndex = (at + 1) & 127;
  }
}

void takeIdctWord(MDEC_State& s, std::uint32_t word) {
  for (int i = 0; i < 2; ++i) {
    const std::uint32_t at = s.IDCTMIndex & 63;
    const auto value = static_cast<std::int16_t>(word >> (16 * i));
    s.IDCTMatrix[(at & 7) * 8 + (at >> 3)] = static_cast<std::int16_t>(value >> 3);
    s.IDCTMIndex = (at + 1) & 63;
  }
}

// Moves the block's waiting pixel words into the output FIFO while it has
// room; true once all have gone.
bool movePixels(MDEC_State& s) {
  while (s.PixelBufferReadOffset < s.PixelBufferCount32) {
    if (fifoFull(s.OutFIFO)) return false;
    fifoPush(s.OutFIFO, s.PixelBuffer.pix32[s.PixelBufferReadOffset++]);
  }
  return true;
}

// The command loop from where it stopped, until it waits for input, clocks
// or output space.
void run(MDEC_State& s) {
  for (;;) {
    switch (s.MDRPhase) {
      case kMdecAwaitCommand:
        if (fifoEmpty(s.InFIFO)) return;
        s.Command = fifoPop(s.InFIFO);
        s.InCommand = true;
        s.ClockCounter -= 1;
        s.MDRPhase = kMdecAwaitCommandClock;
        [[fallthrough]];
      case kMdecAwaitCommandClock:
        if (s.ClockCounter <= 0) return;
        beginCommand(s);
        break;
      case kMdecAwaitDecodeWord: {
        if (fifoEmpty(s.InFIFO)) return;
        const std::uint32_t word = fifoPop(s.InFIFO);
        --s.InCounter;
        s.PixelBufferCount32 = 0;
        s.PixelBufferReadOffset = 0;
        s.ClockCounter -= MDEC_DecodeHalfword(s, static_cast<std::uint16_t>(word));
        s.ClockCounter -= MDEC_DecodeHalfword(s, static_cast<std::uint16_t>(word >> 16));
        s.MDRPhase = kMdecAwaitDecodeClocks;
        [[fallthrough]];
      }
      case kMdecAwaitDecodeClocks:
        if (s.ClockCounter <= 0) return;
        s.MDRPhase = kMdecAwaitOutputSpace;
        [[fallthrough]];
      case kMdecAwaitOutputSpace:
        if (!movePixels(s)) return;
        if (s.InCounter == kMdecNoWords) {
          endCommand(s);
        } else {
          s.MDRPhase = kMdecAwaitDecodeWord;
        }
        break;
      case kMdecAwaitQuantWord:
        if (fifoEmpty(s.InFIFO)) return;
        takeQuantWord(s, fifoPop(s.InFIFO));
        if (--s.InCounter == kMdecNoWords) endCommand(s);
        break;
      case kMdecAwaitIdctWord:
        if (fifoEmpty(s.InFIFO)) return;
        takeIdctWord(s, fifoPop(s.InFIFO));
        if (--s.InCounter == kMdecNoWords) endCommand(s);
        break;
      default:
        // Loads refuse any other phase.
        return;
    }
  }
}

void writeControl(MDEC_State& s, std::uint32_t value) {
  if ((value & kControlReset) != 0) {
    // The tables, the finished blocks and the placement survive a reset.
    s.InCounter = 0;
    s.Command = 0;
    s.InCommand = false;
    s.PixelBufferCount32 = 0;
    s.PixelBufferReadOffset = 0;
    s.ClockCounter = 0;
    s.MDRPhase = kMdecAwaitCommand;
    s.QMIndex = 0;
    s.IDCTMIndex = 0;
    s.QScale = 0;
    fifoClear(s.InFIFO);
    fifoClear(s.OutFIFO);
    std::memset(s.Coeff, 0, sizeof s.Coeff);
    s.CoeffIndex = 0;
    s.DecodeWB = 0;
  }
  s.Control = value & ~kControlReset;
}

// The status's block field numbers the luminance blocks 0 to 3, then Cr 4
// and Cb 5; monochrome output has only its one luminance block, read as 4.
std::uint32_t currentBlock(const MDEC_State& s) {
  if (MDEC_Depth(s.Command) < 2) return 4;
  return s.DecodeWB >= 2 ? s.DecodeWB - 2 : s.DecodeWB + 4;
}

std::uint32_t status(const MDEC_State& s) {
  std::uint32_t value = s.InCounter;
  value |= (currentBlock(s) & 7) << 16;
  value |= ((s.Command >> 25) & 0xF) << 23;
  if (MDEC_DMACanRead()) value |= 1u << 27;
  if (MDEC_DMACanWrite()) value |= 1u << 28;
  if (s.InCommand) value |= 1u << 29;
  if (fifoFull(s.InFIFO)) value |= 1u << 30;
  if (fifoEmpty(s.OutFIFO)) value |= 1u << 31;
  return value;
}

}  // namespace

MDEC_State* MDEC_NewState() { return new MDEC_State{}; }

void MDEC_FreeState(MDEC_State* state) {
  if (!state || state == &mdec_default_state) return;
  if (mdec_cur == state) MDEC_BindState(nullptr);
  delete state;
}

MDEC_State* MDEC_BindState(MDEC_State* state) {
  mdec_cur = state ? state : &mdec_default_state;
  return mdec_cur;
}

MDEC_State* MDEC_CurState() { return mdec_cur; }

void MDEC_Power() {
  MDEC_State& s = *mdec_cur;
  // The FIFOs' words are not cleared, only emptied.
  MDEC_State powered{};
  std::memcpy(powered.InFIFO.data, s.InFIFO.data, sizeof powered.InFIFO.data);
  std::memcpy(powered.OutFIFO.data, s.OutFIFO.data, sizeof powered.OutFIFO.data);
  s = powered;
}

void MDEC_Write(std::int32_t, std::uint32_t address, std::uint32_t value) {
  MDEC_State& s = *mdec_cur;
  if ((address & 4) != 0) {
    writeControl(s, value);
    return;
  }
  if (fifoFull(s.InFIFO)) return;
  fifoPush(s.InFIFO, value);
  // The port gives the same whole budget the DMA pump gives: a command word
  // starts at once, and a decode the CPU feeds word by word completes just as
  // one fed by DMA does.
  MDEC_Run(kPortClocks);
}

std::uint32_t MDEC_Read(std::int32_t, std::uint32_t address) {
  MDEC_State& s = *mdec_cur;
  if ((address & 4) != 0) return status(s);
  if (fifoEmpty(s.OutFIFO)) return 0;
  const std::uint32_t word = fifoPop(s.OutFIFO);
  // A block longer than the FIFO refills it as the CPU reads, as it does for
  // DMA.
  if (s.MDRPhase == kMdecAwaitOutputSpace) run(s);
  return word;
}

bool MDEC_DMACanWrite() {
  const MDEC_State& s = *mdec_cur;
  // A decode of 65,536 words starts with the counter at its "no words" value.
  const bool wantsWords = s.InCounter != kMdecNoWords || s.MDRPhase == kMdecAwaitDecodeWord;
  return fifoEmpty(s.InFIFO) && (s.Control & kControlDmaIn) != 0 && s.InCommand && wantsWords;
}

void MDEC_DMAWrite(std::uint32_t word) {
  MDEC_State& s = *mdec_cur;
  if (fifoFull(s.InFIFO)) return;
  fifoPush(s.InFIFO, word);
  run(s);
}

bool MDEC_DMACanRead() {
  const MDEC_State& s = *mdec_cur;
  // A full FIFO, or what is left once the decoder has put out all it can
  // without more input: a monochrome block is shorter than the FIFO.
  const bool ready = fifoFull(s.OutFIFO) || (!fifoEmpty(s.OutFIFO) && s.MDRPhase != kMdecAwaitOutputSpace);
  return ready && (s.Control & kControlDmaOut) != 0;
}

std::uint32_t MDEC_DMARead(std::int32_t* offset) {
  MDEC_State& s = *mdec_cur;
  MDEC_FIFO& fifo = s.OutFIFO;
  if (fifoEmpty(fifo)) {
    *offset = 0;
    return 0;
  }
  const std::uint32_t at = fifo.read_pos;
  const std::uint32_t word = fifo.data[at];
  *offset = kPlacementRows[s.RAMOffsetY & 15] * s.RAMOffsetWWS;
  if (--s.RAMOffsetCounter == 0) {
    s.RAMOffsetCounter = s.RAMOffsetWWS;
    ++s.RAMOffsetY;
  }
  fifo.read_pos = (at + 1) % kMdecFifoWords;
  // Most reads only make room for the block's next pixel word, which fills
  // the FIFO again.
  if (fifo.in_count == kMdecFifoWords && s.MDRPhase == kMdecAwaitOutputSpace &&
      s.PixelBufferReadOffset < s.PixelBufferCount32) {
    fifo.data[fifo.write_pos] = s.PixelBuffer.pix32[s.PixelBufferReadOffset++];
    fifo.write_pos = (fifo.write_pos + 1) % kMdecFifoWords;
    if (s.PixelBufferReadOffset < s.PixelBufferCount32) return word;
  } else {
    --fifo.in_count;
  }
  // Waiting for an input word that is not there, the loop would stop at once.
  if (s.MDRPhase != kMdecAwaitDecodeWord || !fifoEmpty(s.InFIFO)) run(s);
  return word;
}

void MDEC_Run(std::int32_t clocks) {
  MDEC_State& s = *mdec_cur;
  s.ClockCounter = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{s.ClockCounter} + clocks, kEventCycles));
  run(s);
}
