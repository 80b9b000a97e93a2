#pragma once
#include <array>
#include <cstdint>

class Core;

// The camera rotation rebuilt from three camera angles as the game's camera
// code builds it, from the game's own sine and cosine tables, so that blended
// angles give exactly the words the guest would have stored.
namespace zolte::guest_camera {

// Row-major m00, m01, m02, m10, ..., m22; 4096 is 1.0.
using Rotation = std::array<std::int32_t, 9>;

// Angles for aroundX, aroundY and aroundZ; a turn is 65,536 and only the low
// 16 bits count.
struct Angles {
  std::uint32_t aroundX = 0;
  std::uint32_t aroundY = 0;
  std::uint32_t aroundZ = 0;
};

// Five GTE rotation words of the vertically scaled matrix, then five of the
// unscaled one.
using CameraWords = std::array<std::uint32_t, 10>;

// A table of signed halfwords in guest RAM, 256 entries a turn. Game data:
// its bounds are the game's.
class AngleTable {
 public:
  AngleTable(Core& core, std::uint32_t base) : core_(core), base_(base) {}

  std::int32_t entry(std::uint32_t index) const;
  // Interpolated between neighbouring entries by the angle's low byte; the
  // last entry of a turn reads the one past it, unwrapped.
  std::int32_t atFine(std::uint32_t angle) const;

 private:
  Core& core_;
  std::uint32_t base_;
};

// The fixed-point product, each element saturated to 16 bits.
Rotation multiply(const Rotation& a, const Rotation& b);

// The GTE rotation-register layout of a matrix: m00 to m21 keep their low
// 16 bits, m22 is sign-extended.
std::array<std::uint32_t, 5> controlWords(const Rotation& r);

// A title's camera builder: the order it composes the axis matrices in and
// how it scales the matrix's second row.
class Builder {
 public:
  Builder(AngleTable sine, AngleTable cosine) : sine_(sine), cosine_(cosine) {}
  virtual ~Builder() = default;

  CameraWords build(const Angles& angles) const;

  virtual Rotation compose(const Rotation& aroundX, const Rotation& aroundY, const Rotation& aroundZ) const = 0;
  virtual std::int32_t scaleVertical(std::int32_t value) const = 0;

 private:
  AngleTable sine_;
  AngleTable cosine_;
};

}  // namespace zolte::guest_camera
