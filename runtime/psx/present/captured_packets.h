#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "runtime/psx/cpu/gte_place.h"
#include "runtime/psx/present/record_draw_state.h"
#include "runtime/psx/present/record_entry.h"

namespace psx::gpu {

// A draw-list node captured from guest draw code: where its words start in
// the capture's word list and how many there are.
struct CapturedPacket {
  std::uint32_t address = 0;  // the node's guest address
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::uint32_t placingSite = 0;  // 0 when none

  bool operator==(const CapturedPacket&) const = default;
};

// Turns captured packets back into frame-record entries, starting from
// `state`. `places` runs parallel to `words` or is empty. False when a
// packet holds a command that is cut short or that a draw list cannot carry
// (a transfer); the entries decoded before it stay appended.
bool decodePackets(std::span<const std::uint32_t> words, std::span<const std::optional<psx::cpu::GtePlace>> places,
                   std::span<const CapturedPacket> packets, const psx::present::RecordDrawState& state,
                   std::vector<psx::present::RecordEntry>& entries);

}  // namespace psx::gpu
