#pragma once
#include <cstdint>

#include "game/core/field_owner.h"

class Core;

namespace zolte1 {

// Maps where a skip is possible: after every delivered field it notes
// where the game stands and whether Start was newly pressed, and logs the
// changes on "skipmap". It changes nothing.
class SkipMap final : public zolte::FieldObserver {
 public:
  // Around the native boot sequence.
  void bootSequenceBegin();
  void bootSequenceEnd() { boot_ = false; }
  bool onField(Core& core, bool startEdge) override;

  std::uint32_t fields() const { return fields_; }
  std::uint32_t bootFields() const { return bootFields_; }
  std::uint32_t stageFields() const { return stageFields_; }
  std::uint32_t startEdges() const { return startEdges_; }

 private:
  static constexpr std::uint32_t kUnseen = 0xFFFFFFFFu;

  bool boot_ = false;
  std::uint32_t fields_ = 0;
  std::uint32_t bootFields_ = 0;
  std::uint32_t stageFields_ = 0;
  std::uint32_t startEdges_ = 0;
  std::uint32_t lastGameState_ = kUnseen;
  std::uint32_t lastTitleMode_ = kUnseen;
  std::uint32_t lastTitleState_ = kUnseen;
  std::uint32_t lastTitleSubstate_ = kUnseen;
  std::uint32_t lastLoadStage_ = kUnseen;
  bool lastBoot_ = false;
};

}  // namespace zolte1
