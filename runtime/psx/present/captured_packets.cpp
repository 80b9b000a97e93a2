/*
 * Rebuilds frame-record entries from captured draw-list packets by walking each packet's GP0
 * command words. decodePackets checks each packet's word range, slices out its words and any GTE
 * places, and hands them to a PacketDecoder. One Gp0DrawState is shared by every packet, so
 * settings commands in one packet carry into the next. The decoder dispatches on each command's
 * top byte: settings update the state, primitives are decoded, stamped and appended, fills and
 * copies become entries of their own, and poly-lines are walked segment by segment. The first
 * failure stops everything, and entries already appended stay.
 */
#include "runtime/psx/present/captured_packets.h"

#include <algorithm>

#include "runtime/psx/present/gp0_draw_state.h"
#include "runtime/psx/present/gp0_primitive.h"

namespace psx::gpu {

namespace {

using psx::present::DrawPrimitive;
using psx::present::RecordVertex;

// Decodes one packet's commands, appending what they draw.
class PacketDecoder {
 public:
  PacketDecoder(Gp0DrawState& state, const CapturedPacket& packet, std::span<const std::uint32_t> words,
                std::span<const std::optional<psx::cpu::GtePlace>> places,
                std::vector<psx::present::RecordEntry>& entries)
      : state_(state), packet_(packet), words_(words), places_(places), entries_(entries) {}

  bool run() {
    for (std::size_t index = 0; index < words_.size();) {
      const std::uint32_t command = words_[index];
      const std::size_t count = commandWordCount(command);
      // Written as a subtraction so index plus count cannot wrap; a command whose words run past
      // the packet's end fails the packet.
      if (count > words_.size() - index) return false;
      const PacketView view = viewAt(index, count);
      // The node's words start one word past its address, so the command at index 2 of a node at
      // 0x80010000 sits at 0x8001000C.
      const std::uint32_t address = packet_.address + 4 + 4 * static_cast<std::uint32_t>(index);
      const std::uint32_t opcode = command >> 24;
      // A poly-line runs to its terminator, which also ends the packet, so its result is the
      // packet's result.
      if (isPolyLine(command)) return polyLine(index, address);
      // E1 to E6 only change draw settings, which later primitives pick up from the state.
      if (opcode >= 0xE1 && opcode <= 0xE6) {
        state_.execute(view.words);
      } else if (opcode >= 0x20 && opcode <= 0x7F) {
        std::optional<DrawPrimitive> primitive = decodePacketPrimitive(view);
        // A primitive that fails to decode fails the packet before its words reach the state.
        if (!primitive) return false;
        state_.execute(view.words);
        append(*primitive, address);
      } else if (opcode == 0x02) {
        entries_.emplace_back(decodeFill(view.words, state_.record()));
      } else if (opcode >= 0x80 && opcode <= 0x9F) {
        entries_.emplace_back(decodeCopy(view, state_.record()));
      } else if (opcode > 0x01) {
        return false;
      }
      index += count;
    }
    return true;
  }

 private:
  PacketView viewAt(std::size_t index, std::size_t count) const {
    PacketView view{words_.subspan(index, count), {}};
    // Places may be shorter than the words or empty, so the view takes only the places that exist,
    // none past their end.
    if (index < places_.size()) view.places = places_.subspan(index, std::min(count, places_.size() - index));
    return view;
  }

  void append(DrawPrimitive& primitive, std::uint32_t address) {
    state_.apply(primitive);
    primitive.wordAddress = address;
    primitive.packet = packet_.address;
    primitive.placingSite = packet_.placingSite;
    entries_.emplace_back(primitive);
  }

  // Segment by segment up to the terminator, which also ends the packet;
  // the command's first segment is known to be whole.
  bool polyLine(std::size_t index, std::uint32_t address) {
    const std::uint32_t command = words_[index];
    // Bit 28 gives each vertex a colour word, so a point takes two words and the second segment's
    // point starts at word 4 instead of 3.
    const bool gouraud = (command >> 28) & 1;
    const PacketView view = viewAt(index, words_.size() - index);
    RecordVertex from;
    RecordVertex to;
    decodePlacedLineEnds(view, from, to);
    DrawPrimitive segment = lineSegment(command, from, to);
    append(segment, address);
    const std::size_t stride = gouraud ? 2 : 1;
    for (std::size_t at = gouraud ? 4 : 3; at < view.words.size(); at += stride) {
      if (isPolyLineTerminator(view.words[at])) return true;
      // A point cut off by the packet's end fails, as does running out of words with no
      // terminator.
      if (view.words.size() - at < stride) return false;
      from = to;
      to = polyLinePoint(view, at, at + stride - 1, from);
      segment = lineSegment(command, from, to);
      append(segment, address);
    }
    return false;
  }

  Gp0DrawState& state_;
  const CapturedPacket& packet_;
  std::span<const std::uint32_t> words_;
  std::span<const std::optional<psx::cpu::GtePlace>> places_;
  std::vector<psx::present::RecordEntry>& entries_;
};

}  // namespace

bool decodePackets(std::span<const std::uint32_t> words, std::span<const std::optional<psx::cpu::GtePlace>> places,
                   std::span<const CapturedPacket> packets, const psx::present::RecordDrawState& state,
                   std::vector<psx::present::RecordEntry>& entries) {
  Gp0DrawState decoder(state);
  for (const CapturedPacket& packet : packets) {
    // Compared by subtraction so first plus count cannot wrap past the word list's size.
    if (packet.first > words.size() || packet.count > words.size() - packet.first) return false;
    std::span<const std::optional<psx::cpu::GtePlace>> packetPlaces;
    // Places cover only a prefix of the words or none, so a packet past their end gets an empty
    // span.
    if (packet.first < places.size()) {
      packetPlaces = places.subspan(packet.first, std::min<std::size_t>(packet.count, places.size() - packet.first));
    }
    PacketDecoder decode(decoder, packet, words.subspan(packet.first, packet.count), packetPlaces, entries);
    if (!decode.run()) return false;
  }
  return true;
}

}  // namespace psx::gpu
