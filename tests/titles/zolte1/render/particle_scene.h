#pragma once
#include <array>
#include <cstdint>
#include <vector>

class Core;

// A particle pool of the first title in the view of effect_fixture.h: the
// camera lifted so that particles right of the centre enter the GTE without
// a borrow from VX into VY (left of it VY is one lower, as in the game), the
// pool's records from kPool, and texture entry 2 of group 1 for the
// textured shapes.
namespace particle_test {

inline constexpr std::uint32_t kPoolWord = 0x80075824;
inline constexpr std::uint32_t kPool = 0x80100000;
inline constexpr std::uint32_t kGroupTable = 0x80076278;
inline constexpr std::uint32_t kGroup = 0x80110000;
inline constexpr std::uint32_t kUnseen = 0x77000000;
inline constexpr std::uint32_t kDotColour = 0x50203040;
inline constexpr std::uint32_t kQuadColour = 0x2C808080;
inline constexpr std::uint32_t kUvA = 0x7C003010;
inline constexpr std::uint32_t kUvB = 0x00144020;
inline constexpr std::uint32_t kEntry = 2;
// The camera's y in quarters.
inline constexpr std::int32_t kCameraQuarterY = 0x4000;

using Record = std::array<std::uint32_t, 6>;

// The particle's across coordinate (y, in quarters) that puts it at screen x
// at the depth.
std::uint32_t acrossFor(std::int32_t screenX, std::int32_t depth);
// Word +4 of a camera-relative shape: x (the depth) and y.
std::uint32_t at(std::int32_t depth, std::int32_t screenX);

// A dot of kDotColour, its depth bias in word 2's upper half.
Record dot(std::int32_t depth, std::int32_t screenX, std::uint32_t bias = 0);
// A textured shape of group 1 in kQuadColour: kind, position, size and
// angle (or width and height), texture entry 2 and the depth bias.
Record textured(std::uint32_t shape, std::uint32_t position, std::uint32_t z, std::uint32_t size, std::uint32_t angle,
                std::uint32_t bias = 0);

// Places the records from the pool's start and the end record after them;
// word 0 of each holds the kind, and the seen flag starts at 0x77.
void placePool(Core& core, const std::vector<Record>& records);
// Places texture entry 2 of group 1.
void placeTextures(Core& core);

}  // namespace particle_test
