#pragma once
#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include "quorin/log.h"

namespace psx::audio {
class XaStream;
}

namespace psx::cd {

class Disc;

// The CD-ROM controller. Stand-in: register 0 selects the bank, reads answer
// 0, and every access is logged on "cdc"; a reset is logged and forgets the
// bank and the tick source. Its data FIFO holds what a test
// puts in fifoWords, and its only timed events are the ticks a test puts in
// eventTicks: each raises an interrupt when the clock services it.
class CdController {
 public:
  using TickSource = std::uint64_t (*)(void* context);

  std::uint8_t read(std::uint32_t reg) {
    quorin::debug(channel(), "read {}", reg);
    return 0;
  }
  void write(std::uint32_t reg, std::uint8_t value) {
    quorin::debug(channel(), "write {} {:02X}", reg, value);
    if (reg == 0) bank_ = value & 3u;
  }
  std::uint32_t bank() const { return bank_; }

  // The machine resets the controller first and binds its clock second.
  void reset() {
    quorin::debug(channel(), "reset");
    bank_ = 0;
    tickContext_ = nullptr;
    tickSource_ = nullptr;
  }
  // Borrowed from the machine.
  void attach(Disc* disc, psx::audio::XaStream* xa) {
    disc_ = disc;
    xa_ = xa;
  }
  void bindTickSource(void* context, TickSource source) {
    tickContext_ = context;
    tickSource_ = source;
  }
  bool nextDeadlineTicks(std::uint64_t& out) const {
    if (eventTicks.empty()) return false;
    out = eventTicks.front();
    return true;
  }
  // Runs the events due at the current tick; answers whether it raised an
  // interrupt. Without a tick source nothing is ever due.
  bool service() {
    if (tickSource_ == nullptr) return false;
    const std::uint64_t now = tickSource_(tickContext_);
    bool raised = false;
    while (!eventTicks.empty() && eventTicks.front() <= now) {
      quorin::debug(channel(), "event {} at {}", eventTicks.front(), now);
      eventTicks.pop_front();
      raised = true;
    }
    if (raised) interruptPending = true;
    return raised;
  }
  // Copies up to count words from the data FIFO and zero-fills the rest of
  // the count; answers how many came from the FIFO.
  std::uint32_t dmaRead(std::uint32_t* words, std::uint32_t count) {
    const auto fromFifo = static_cast<std::uint32_t>(std::min<std::size_t>(count, fifoWords.size()));
    std::copy_n(fifoWords.begin(), fromFifo, words);
    std::fill(words + fromFifo, words + count, 0u);
    fifoWords.erase(fifoWords.begin(), fifoWords.begin() + fromFifo);
    quorin::debug(channel(), "dmaRead {} of {}", fromFifo, count);
    return fromFifo;
  }

  // Set when the controller raised an interrupt; the machine's interrupt
  // latch moves it into I_STAT.
  bool interruptPending = false;
  // While set, owed read completions are not announced.
  bool owedHold = false;
  std::int32_t headLba = 0;
  std::vector<std::uint32_t> fifoWords;
  std::deque<std::uint64_t> eventTicks;

 private:
  static const quorin::Channel& channel() {
    static const quorin::Channel cdc{"cdc"};
    return cdc;
  }
  std::uint32_t bank_ = 0;
  Disc* disc_ = nullptr;
  psx::audio::XaStream* xa_ = nullptr;
  void* tickContext_ = nullptr;
  TickSource tickSource_ = nullptr;
};

}  // namespace psx::cd
