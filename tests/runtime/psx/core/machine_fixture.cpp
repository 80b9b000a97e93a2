#include "tests/runtime/psx/core/machine_fixture.h"

#include <utility>

#include "devices/mdec/mdec.h"
#include "quorin/log.h"
#include "runtime/psx/audio/spu.h"

namespace core_test {

Machine::Machine() {
  MDEC_StandInState() = {};
  psx::audio::spu::dmaQueue().clear();
}

ChannelLog::ChannelLog(std::string_view channels, std::function<std::string()> note) {
  quorin::set_sink([this, note = std::move(note)](quorin::Level, std::string_view line) {
    // Drop the time stamp and the line feed.
    const std::size_t stamp = line.find("] ");
    std::string text(line.substr(stamp == std::string_view::npos ? 0 : stamp + 2));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (note) text += " | " + note();
    lines_.push_back(std::move(text));
  });
  quorin::enable_channels(channels);
}

ChannelLog::~ChannelLog() {
  quorin::enable_channels("");
  quorin::set_sink({});
}

std::vector<std::string> ChannelLog::take() { return std::exchange(lines_, {}); }

}  // namespace core_test
