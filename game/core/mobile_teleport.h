#pragma once
#include <cstdint>
#include <string>
#include <vector>

class Core;

namespace zolte {

// Lists the objects ("mobiles") of one class in the current level and puts
// the player on one of them. The level's mobiles are an array of 88-byte
// guest records ended by a record whose state byte is 255.
class MobileTeleport {
 public:
  struct Position {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
  };
  struct LevelMobile {
    std::uint32_t address = 0;
    Position position;
  };

  virtual ~MobileTeleport();

  virtual bool inActiveField(Core& core) const = 0;
  // The guest word holding the address of the level's mobile array.
  virtual std::uint32_t levelMobilesWord() const = 0;
  virtual void placeZolte(Core& core, Position position) const = 0;

  std::vector<LevelMobile> ofClass(Core& core, std::uint16_t mobileClass) const;
  std::string list(Core& core, std::uint16_t mobileClass) const;
  std::string teleport(Core& core, std::uint16_t mobileClass, std::uint32_t index) const;
};

// The form whose facts are three guest word addresses: gameplay is in an
// active field while the first reads 0, and the player's position is three
// consecutive words x, y, z.
class RecordMobileTeleport final : public MobileTeleport {
 public:
  RecordMobileTeleport(std::uint32_t activeFieldWord, std::uint32_t levelMobilesWord, std::uint32_t positionWord);

  bool inActiveField(Core& core) const override;
  std::uint32_t levelMobilesWord() const override { return levelMobilesWord_; }
  void placeZolte(Core& core, Position position) const override;

 private:
  std::uint32_t activeFieldWord_;
  std::uint32_t levelMobilesWord_;
  std::uint32_t positionWord_;
};

}  // namespace zolte
