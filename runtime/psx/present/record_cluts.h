#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace psx::present {

class CycledRows;
class FrameRecord;
struct DrawPrimitive;

// Gives every textured primitive of an in-between record its colour table
// (CLUT) in the record's pool: the one the sealed record captured, one read
// from VRAM now, or, for a row the title cycles, a cross-fade of the earlier
// and the later record's tables.
class RecordCluts {
 public:
  struct Between {
    const FrameRecord* earlier = nullptr;
    float t = 1.0f;
    const CycledRows* rows = nullptr;  // null: no row cycles
  };

  // One table of an indexed record, by its key.
  struct Indexed {
    std::uint32_t key = 0;  // texture depth << 16 | CLUT attribute
    std::uint32_t offset = 0;
    bool checked = false;
  };

  // Indexes one record alone: no earlier record, nothing to cross-fade.
  void index(const FrameRecord& record);
  // Indexes the later record's tables, and the earlier record's when there is one.
  void index(const FrameRecord& later, const Between& between);
  // False when the in-between record's CLUT pool is full.
  bool resolve(FrameRecord& inBetween, DrawPrimitive& primitive, std::span<const std::uint16_t> vram);

  // The later record's tables, sorted by key, one per key.
  std::span<const Indexed> current() const { return current_; }
  // The entry of a list sorted by key, or null.
  static const Indexed* find(std::span<const Indexed> list, std::uint32_t key);

 private:
  // find, for an entry to change.
  static Indexed* find(std::vector<Indexed>& list, std::uint32_t key);
  static void indexRecord(const FrameRecord& record, std::vector<Indexed>& list);
  bool crossFade(FrameRecord& inBetween, Indexed& entry);

  std::vector<Indexed> current_;
  std::vector<Indexed> earlier_;
  const FrameRecord* earlierRecord_ = nullptr;
  const CycledRows* rows_ = nullptr;
  float t_ = 1.0f;
};

}  // namespace psx::present
