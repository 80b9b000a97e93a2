/*
 * Builds the first title's motion tracks. Each track names a guest address, a record stride and
 * count, and the fields to blend and how. A track may also carry key words to match records across
 * frames, byte windows that mark a record live or stopped, and a rule or liveness object held as a
 * member here. The constructor pushes the tracks in a fixed order into a vector. The five
 * hand-written sources are kept apart in sources_.
 */
#include "titles/zolte1/core/draw_motion.h"

#include <initializer_list>

#include "titles/zolte1/core/native_state.h"

namespace zolte1 {
namespace {

using psx::present::ByteWindow;
using psx::present::Motion;
using psx::present::MotionField;
using psx::present::MotionKey;
using psx::present::MotionTrack;

// Every field in these lists is blended by its track's rule rather than by a built-in motion kind.
std::vector<MotionField> ruled(std::initializer_list<std::uint32_t> offsets) {
  std::vector<MotionField> fields;
  for (const std::uint32_t offset : offsets) fields.push_back({offset, kRuleField});
  return fields;
}

MotionTrack single(const char* name, std::uint32_t base, std::vector<MotionField> fields) {
  MotionTrack track;
  track.name = name;
  track.base = base;
  track.fields = std::move(fields);
  return track;
}

MotionTrack table(const char* name, std::uint32_t base, std::uint32_t stride, std::uint32_t count,
                  std::vector<MotionField> fields) {
  MotionTrack track = single(name, base, std::move(fields));
  track.stride = stride;
  track.count = count;
  return track;
}

// The track stores only a pointer to the rule, so the rule must outlive the track. The members
// passed here do, which is why copying DrawMotion is deleted.
MotionTrack ruledBy(MotionTrack track, const psx::present::MotionRule& rule) {
  track.rule = &rule;
  return track;
}

// Live while the byte is set.
constexpr ByteWindow setByte(std::uint32_t offset) { return {offset, 0x01, 0xFF}; }

}  // namespace

DrawMotion::DrawMotion(Core& core, NativeState& state)
    : camera_(&state.cameraAngles),
      poses_(core),
      mobiles_(core, state.replayAngles),
      sources_{&textureScroll_, &titleSlide_, &screenFade_, &guardianShrink_, &exitFade_} {
  // Exactly nineteen tracks are pushed below, matching kTracks.
  tracks_.reserve(kTracks);
  tracks_.push_back(ruledBy(single("camera", 0x80076DD0, ruled({0x28, 0x2C, 0x30, 0x4C, 0x50})), camera_));
  tracks_.push_back(single("zolte", 0x80078A58,
                           {{0x0, Motion::Word},
                            {0x4, Motion::Word},
                            {0x8, Motion::Word},
                            {0xC, Motion::ByteAngles},
                            {0x10, Motion::ByteAngles},
                            {0x14, Motion::ByteAngles}}));
  // This shares its base with the zolte track. The pose words at 0x18 to 0x24 get their own
  // rule-driven track beside the plain position and angle fields.
  tracks_.push_back(ruledBy(single("zolte poses", 0x80078A58, ruled({0x18, 0x1C, 0x20, 0x24})), poses_));
  tracks_.push_back(single("zolte shadow", 0x8007AA20, {{0x0, Motion::Word}, {0x4, Motion::Word}, {0x8, Motion::Word}}));

  // The object table is 2048 records of 88 bytes, reached indirectly through the word at its base.
  // That is the same word LevelMobiles reports for the teleport. Its field list is copied from
  // MobileMotion::kFields.
  MotionTrack mobiles = ruledBy(table("mobiles", 0x80075828, 88, 2048, std::vector<MotionField>(MobileMotion::kFields.begin(), MobileMotion::kFields.end())), mobiles_);
  mobiles.indirect = true;
  mobiles.keys = {{0x0, 0xFFFFFFFF}, {0x34, 0xFFFF0000}, {0x50, 0x80}};
  // Byte 72 of each record decides both windows: 0xFF stops the record, and 0x00 to 0x7F marks it
  // live.
  mobiles.stop = ByteWindow{72, 0xFF, 0xFF};
  mobiles.live = ByteWindow{72, 0x00, 0x7F};
  tracks_.push_back(std::move(mobiles));

  MotionTrack hudMobiles = table("hud mobiles", 0x80077FEC, 88, 12,
                                 {{0xC, Motion::Word}, {0x10, Motion::Word}, {0x14, Motion::Word}, {0x44, Motion::ByteAngles}});
  hudMobiles.keys = {{0x34, 0xFFFF0000}, {0x48, 0xFF00}, {0x50, 0xFF}};
  tracks_.push_back(std::move(hudMobiles));

  std::vector<MotionField> rects;
  // Offsets 0x464 to 0x55C in steps of 8 give 32 fields, each blended as two halves.
  for (std::uint32_t offset = 0x464; offset <= 0x55C; offset += 8) rects.push_back({offset, Motion::Halves});
  MotionTrack hudRects = single("hud rects", 0x80077FA8, std::move(rects));
  hudRects.keys = {{0x0, 0xFFFFFFFF}, {0x4, 0xFF}};
  tracks_.push_back(std::move(hudRects));

  // Particles are 256 records of 32 bytes, reached indirectly. Their incarnation counter lives in
  // NativeState, and byte 1 decides stop and liveness.
  MotionTrack particles = ruledBy(table("particles", 0x80075824, 32, 256, ruled({0x0, 0x4, 0x8, 0xC})), particles_);
  particles.indirect = true;
  particles.keys = {{0x0, 0xFFFF}};
  particles.incarnation = &state.particleLives;
  particles.stop = ByteWindow{1, 0xFF, 0xFF};
  particles.live = ByteWindow{1, 0x00, 0x7F};
  tracks_.push_back(std::move(particles));

  // Byte 12 of each 24-byte sparkle is the in-use byte that the sparkle slot search in glow_pools
  // reads (0x80077108 + 12 = 0x80077114).
  MotionTrack sparkles = ruledBy(table("sparkles", 0x80077108, 24, 8, ruled({0x0, 0x4, 0x8, 0xC})), sparkles_);
  sparkles.live = setByte(12);
  tracks_.push_back(std::move(sparkles));

  MotionTrack flame = ruledBy(single("flame", 0x800786C8, ruled({0x0, 0x4, 0x8, 0x20, 0x24, 0x28, 0x2C})), flame_);
  flame.live = setByte(152);
  tracks_.push_back(std::move(flame));

  tracks_.push_back(single("border", 0x800756C0, {{0x0, Motion::Word}}));
  tracks_.push_back(single("portal yaw", 0x80075858, {{0x0, Motion::LowAngle12}}));
  tracks_.push_back(single("level ticks", 0x800758C8, {{0x0, Motion::Word}}));
  tracks_.push_back(single("specular time", 0x800770F4, {{0x0, Motion::ByteAngles}}));
  tracks_.push_back(single("guardian fade", 0x80077074, {{0x0, Motion::Word}}));

  MotionTrack star = single("rescue star", 0x80076248,
                            {{0x4, Motion::Word},
                             {0x8, Motion::Word},
                             {0xC, Motion::Word},
                             {0x24, Motion::Word},
                             {0x28, Motion::ByteAngles}});
  star.live = setByte(0);
  tracks_.push_back(std::move(star));

  tracks_.push_back(single("tally phase", 0x800756AC, {{0x0, Motion::Word}}));
  tracks_.push_back(single("sky tilt", 0x80075910, {{0x0, Motion::Word}}));

  // Jewels are live by byte 8 and keyed by the word at offset 4, and their liveness is further
  // decided by tally_.
  MotionTrack jewels = table("tally jewels", 0x800724F4, 16, 32, {{0x0, Motion::Halves}, {0xC, Motion::ByteAngles}});
  jewels.keys = {{0x4, 0xFFFFFFFF}};
  jewels.live = setByte(8);
  jewels.liveness = &tally_;
  tracks_.push_back(std::move(jewels));
}

}  // namespace zolte1
