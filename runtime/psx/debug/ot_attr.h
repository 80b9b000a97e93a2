#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "runtime/psx/core/guest_types.h"
#include "runtime/psx/debug/command_outcome.h"
#include "runtime/psx/gpu/packet_pool.h"

class Core;
namespace psx::debug {
class CommandArgs;
}

// Which guest function wrote each GPU packet of the frame: every booked store
// into the title's packet pool is filed under the innermost guest call in
// progress. Up to eight watched ranges keep each word's last writer across
// frames; with the channel "otattr" on, per-function store statistics and
// perspective-transform counts are kept too. Every table is fixed, allocated
// with the machine; overflow is counted, never grown. Main thread only.
class OtAttr {
 public:
  static constexpr std::uint32_t kMaxSpans = 65536;
  static constexpr std::uint32_t kMaxSlots = 8;
  static constexpr std::uint32_t kMaxWords = 16384;
  static constexpr std::uint32_t kMaxFnStats = 256;
  static constexpr std::uint32_t kMaxPages = 8;
  static constexpr std::uint32_t kMaxGteCounts = 512;
  static constexpr std::uint32_t kNoFrame = 0xFFFFFFFF;

  // A run of pool bytes, in cached-segment addresses, written by one call.
  struct Span {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t fn = 0;
    std::uint32_t caller = 0;
  };
  struct WordRec {
    std::uint32_t fn = 0;
    std::uint32_t caller = 0;
    std::uint32_t frame = kNoFrame;
  };

  using Reply = std::function<void(std::string_view)>;

  std::uint32_t watchCount() const { return slotCount_; }
  // A frame driver's logic frame; a new one restarts the span table.
  void resetIfNewFrame(std::uint32_t frame);
  // The pool's windows are read again at the next tracked store. A frame
  // driver asks for it each logic frame, since the windows can move without
  // a store to the words they are read from: a state load puts them back.
  void markPoolForRefresh() { stale_ = true; }
  void trackStoreSlow(Core* core, GuestSpan span);
  // Files a write of the span under the given writer and frame in every
  // watched word it touches.
  void trackWatch(GuestSpan span, std::uint32_t fn, std::uint32_t caller, std::uint32_t frame);
  void trackGte(Core& core);
  // Says on "otattr" whether a frame loop declared frames, or what was
  // stamped while none did; `label` names the run ("run" when empty).
  void reportFrameContract(std::string_view label) const;
  // The "otattr" verb: word 1 picks the listing.
  CommandOutcome runCommand(Core& core, const psx::debug::CommandArgs& args, const Reply& reply);

  // The span covering a cached-segment address, or null.
  const Span* lookupStore(std::uint32_t address) const;
  std::uint32_t spanCount() const { return spanCount_; }

 private:
  struct Slot {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t firstWord = 0;
    bool active = false;
  };
  struct FnStat {
    std::uint32_t fn = 0;
    std::uint32_t stores = 0;
    std::array<std::uint32_t, kMaxPages> pages{};
    std::uint32_t pageCount = 0;
    bool morePages = false;
  };
  struct GteCount {
    std::uint32_t fn = 0;
    std::uint32_t count = 0;
  };
  struct Writer {
    std::uint32_t fn = 0;
    std::uint32_t caller = 0;
  };

  std::uint32_t stampFrame();
  static Writer writerOf(const Core& core);
  // The record of the physical word, or null when no active slot holds it.
  WordRec* watchLookup(std::uint32_t physical);
  FnStat* fnStatFind(std::uint32_t fn);
  void recordFnStat(std::uint32_t fn, std::uint32_t address, std::uint32_t frame);
  void refreshPool(Core& core);

  void attributeTable(Core& core, const Reply& reply);
  void attributeOne(std::uint32_t address, const Reply& reply) const;
  CommandOutcome packetsCommand(Core& core, const Reply& reply) const;
  CommandOutcome watchRegister(const psx::debug::CommandArgs& args, const Reply& reply);
  CommandOutcome whoCommand(const psx::debug::CommandArgs& args, const Reply& reply);
  CommandOutcome traceCommand(const psx::debug::CommandArgs& args, const Reply& reply);

  psx::gpu::PacketPoolExtent pool_;
  bool stale_ = true;
  bool warned_ = false;

  std::uint32_t frame_ = kNoFrame;
  std::uint64_t preFrameStamps_ = 0;

  std::array<Span, kMaxSpans> spans_{};
  std::uint32_t spanCount_ = 0;
  std::uint64_t spanOverflow_ = 0;
  bool sorted_ = true;

  std::array<Slot, kMaxSlots> slots_{};
  std::uint32_t slotCount_ = 0;
  std::uint32_t wordsUsed_ = 0;
  std::uint64_t rejections_ = 0;
  std::array<WordRec, kMaxWords> words_{};

  std::uint32_t statFrame_ = kNoFrame;
  std::array<FnStat, kMaxFnStats> fnStats_{};
  std::uint32_t fnStatCount_ = 0;
  std::uint64_t fnStatOverflow_ = 0;

  std::uint32_t gteFrame_ = kNoFrame;
  std::array<GteCount, kMaxGteCounts> gteCounts_{};
  std::uint32_t gteCount_ = 0;
  std::uint64_t gteOverflow_ = 0;
};
