#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/psx/present/motion_track.h"

// A guest value that steps through a table index once per logic frame (a
// conversation box sliding in, say): an in-between writes the value blended
// between the two table entries the frames used.
namespace zolte {

class TableSlide : public psx::present::MotionSource {
 public:
  struct Entry {
    std::uint32_t key = 0;  // which table is in use
    std::uint32_t base = 0;
    std::uint32_t index = 0;
    bool halfword = false;  // entries are signed halfwords, else unsigned bytes
  };

  static std::uint32_t addressOf(const Entry& entry);

  void sample(Core& core) override;
  psx::present::MotionCount write(psx::present::GuestRedraw& redraw, float t) const override;
  // The entry the guest uses now, or none.
  virtual std::optional<Entry> entryOf(Core& core) const = 0;

 private:
  Entry earlier_;
  std::int32_t earlierValue_ = 0;
  bool earlierValid_ = false;
  Entry current_;
  std::int32_t currentValue_ = 0;
  bool currentValid_ = false;
};

// One table of conversation box offsets, used while the mode word holds
// `mode`; the progress word counts two per entry from `base`.
struct ConversationTable {
  std::uint32_t mode = 0;
  std::uint32_t address = 0;
  std::uint32_t base = 0;
  std::uint32_t count = 0;
};

struct ConversationSlideFacts {
  std::uint32_t stateWord = 0;
  std::uint32_t state = 0;  // the game state of a conversation
  std::uint32_t modeWord = 0;
  std::uint32_t progressWord = 0;
  std::array<ConversationTable, 2> tables;
};

// The conversation box of the titles that have one; without facts it never
// has an entry.
class ConversationSlide final : public TableSlide {
 public:
  explicit ConversationSlide(const ConversationSlideFacts* facts) : facts_(facts) {}
  std::string_view name() const override { return "conversation slide"; }
  std::optional<Entry> entryOf(Core& core) const override;

 private:
  const ConversationSlideFacts* facts_;
};

}  // namespace zolte
