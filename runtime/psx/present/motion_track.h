#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class Core;

// How a title tells the in-between frame synthesizer which guest values move
// between two logic frames and how they blend.
namespace psx::present {

class GuestRedraw;

// How one sampled word blends; a kind outside the list keeps the newer word.
enum class Motion : std::uint32_t {
  Word = 0,
  Halves = 1,
  LowHalf = 2,
  Falling = 3,
  Angles12 = 4,
  LowAngle12 = 5,
  ByteAngles = 6,
};

// Every blended number is rounded to nearest, ties to even, then truncated
// into its place.
std::uint32_t blendedWord(Motion kind, std::uint32_t older, std::uint32_t newer, float t);

struct MotionCount {
  std::uint64_t total = 0;
  std::uint64_t unpaired = 0;
};

// Blends all fields of one record together, where per-word kinds fall short.
class MotionRule {
 public:
  struct Samples {
    std::uint32_t record = 0;
    std::span<const std::uint32_t> previous;
    std::span<const std::uint32_t> current;
  };
  virtual ~MotionRule() = default;
  virtual void blend(const Samples& samples, float t, std::span<std::uint32_t> out) const = 0;
};

// Which records of a track are alive at a logic frame.
class MotionLiveness {
 public:
  virtual ~MotionLiveness() = default;
  virtual void sample(Core& core) = 0;
  virtual bool live(std::uint32_t record) const = 0;
};

// Tells a slot's new occupant from its old one when their keys agree.
class MotionIncarnation {
 public:
  virtual ~MotionIncarnation() = default;
  virtual std::uint32_t of(Core& core, std::uint32_t record) const = 0;
};

// A hand-written motion: sampled once per logic frame, written before each
// in-between redraw.
class MotionSource {
 public:
  virtual ~MotionSource() = default;
  virtual std::string_view name() const = 0;
  virtual void sample(Core& core) = 0;
  virtual MotionCount write(GuestRedraw& redraw, float t) const = 0;
};

struct MotionField {
  std::uint32_t offset = 0;
  Motion kind = Motion::Word;
};

struct MotionKey {
  std::uint32_t offset = 0;
  std::uint32_t mask = 0;
};

// A record byte at `offset` lying in [low, high].
struct ByteWindow {
  std::uint32_t offset = 0;
  std::uint8_t low = 0;
  std::uint8_t high = 0;
};

// A table of fixed-size records in guest memory whose fields are sampled
// every logic frame; two samples of a record pair when their masked keys
// agree.
struct MotionTrack {
  std::string name;
  // The first record, or with `indirect` the word holding its address.
  std::uint32_t base = 0;
  std::vector<MotionField> fields;
  // When given it blends every field and the per-field kinds are ignored.
  const MotionRule* rule = nullptr;
  std::vector<MotionKey> keys;
  bool indirect = false;
  std::uint32_t stride = 0;
  std::uint32_t count = 1;
  // The table ends at the first record whose byte lies in the window.
  std::optional<ByteWindow> stop;
  // Only records whose byte lies in the window are sampled.
  std::optional<ByteWindow> live;
  MotionLiveness* liveness = nullptr;
  const MotionIncarnation* incarnation = nullptr;
};

}  // namespace psx::present
