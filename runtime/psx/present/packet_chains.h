#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "runtime/psx/cpu/gte_place.h"
#include "runtime/psx/present/emit_memory.h"

namespace psx::gpu {
struct CapturedPacket;
}

namespace psx::present {

class HostMemory;

// Follows a guest GP0 packet chain in memory and captures its packets, with
// the host packets native renderers placed around its nodes. A chain that
// comes back to a node it passed is refused (the renderer fault is latched),
// as is one whose packet runs past the end of RAM; neither is walked on.
class PacketChainWalker {
 public:
  static constexpr std::uint32_t kNoLimit = 0xFFFFFFFF;

  // `host`, when given, is read first and guest memory beneath it. A window
  // of size 0 is none; a walk past `limit` packets or out of the window is a
  // broken contract.
  PacketChainWalker(Core& core, HostMemory* host, std::uint32_t limit = kNoLimit, std::uint32_t windowBase = 0,
                    std::uint32_t windowSize = 0);

  // Appends the chain from `link` on; false when it was refused. `places`
  // runs parallel to `words`.
  bool capture(std::uint32_t link, std::vector<psx::gpu::CapturedPacket>& packets, std::vector<std::uint32_t>& words,
               std::vector<std::optional<psx::cpu::GtePlace>>& places);

 private:
  void captureHostPackets(std::uint32_t node, bool after, std::vector<psx::gpu::CapturedPacket>& packets,
                          std::vector<std::uint32_t>& words, std::vector<std::optional<psx::cpu::GtePlace>>& places);
  void checkWindow(std::uint32_t node, std::uint32_t count);

  EmitMemory memory_;
  std::uint32_t limit_;
  std::uint32_t windowBase_;
  std::uint32_t windowSize_;
  std::uint32_t count_ = 0;
  std::array<std::uint32_t, 256> buffer_{};
  std::array<std::optional<psx::cpu::GtePlace>, 256> placeBuffer_{};
};

}  // namespace psx::present
