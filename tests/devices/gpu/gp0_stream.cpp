/*
 * Builds random GP0 commands from a shared Rng. randomCommand picks a byte, takes the remaining
 * word count from the command table and fills those words with edgyWord. It then adds extra words
 * or GPUREAD counts by the byte's group.
 */
#include "tests/devices/gpu/gp0_stream.h"

#include "devices/gpu/gpu_state.h"

namespace gp0_stream {

std::uint32_t edgyWord(Rng& rng) {
  // Cases 0 to 6 each come up one time in ten. The other three in ten are plain random words.
  switch (rng.below(10)) {
    case 0: return 0;
    case 1: return 0xFFFFFFFF;
    case 2: return 0x50005000 | (rng.next() & 0x0FFF0FFF);
    case 3: return rng.next() & 0x07FF07FF;
    case 4: return rng.next() & 0x003F003F;
    case 5: return (rng.next() & 0x01FF03FF) | (rng.chance(50) ? 0x04000400 : 0);
    case 6: return 0x03FF03FF - (rng.next() & 0x000F000F);
    default: return rng.next();
  }
}

void randomCommand(Rng& rng, Command& command) {
  command.words.clear();
  command.reads = 0;
  std::uint32_t byte;
  switch (rng.below(10)) {
    // Drawing bytes 0x20 to 0x7F make up 7 in 10 commands. The rest split evenly between any byte,
    // 0xE1 to 0xE6, and 0x02 or one of 0x80, 0xA0, 0xC0, 0xE0.
    case 0: byte = rng.below(256); break;
    case 1: byte = 0xE1 + rng.below(6); break;
    case 2: byte = rng.chance(50) ? 0x02 : 0x80 | (rng.below(4) << 5); break;
    default: byte = 0x20 + rng.below(0x60); break;
  }
  command.words.push_back((byte << 24) | (rng.next() & 0xFFFFFF));
  // One command in ten gets 0 to 3 surplus words past the row's count.
  const std::uint32_t words = Commands[byte]->WordCount - 1 + (rng.chance(10) ? rng.below(4) : 0);
  for (std::uint32_t i = 0; i < words; ++i) command.words.push_back(edgyWord(rng));
  // Poly-lines go on for a while; transfers get some of their data.
  const bool polyline = (byte & 0xE8) == 0x48;
  const bool transfer = (byte & 0xE0) == 0xA0;
  if (polyline || transfer) {
    const std::uint32_t more = rng.below(polyline ? 24 : 200);
    for (std::uint32_t i = 0; i < more; ++i) {
      command.words.push_back(polyline && rng.chance(5) ? 0x55555555 : edgyWord(rng));
    }
  }
  if ((byte & 0xE0) == 0xC0) command.reads = rng.below(300);
}

}  // namespace gp0_stream
