/*
 * Builds the motion tracks and sources that DrawMotion exposes, from a title's DrawMotionFacts.
 * The constructor lists fixed tracks for camera, player, shadow and flame, an indirect mobile
 * table, optional credit letters and up to three title extras. Each track names a base address and
 * field offsets with how each field blends. Where needed, it also points at a rule object owned by
 * this DrawMotion, which is why the class is not copyable. The four sources are fixed at
 * construction to the effect, conversation, HUD and sky members.
 */
#include "game/core/draw_motion.h"

#include <initializer_list>
#include <utility>

namespace zolte {

namespace {

using psx::present::ByteWindow;
using psx::present::Motion;
using psx::present::MotionField;
using psx::present::MotionTrack;

// Builds a plain track at one guest address; rule stays null unless some field blends by rule.
MotionTrack single(std::string_view name, std::uint32_t address, std::vector<MotionField> fields,
                   const psx::present::MotionRule* rule = nullptr) {
  MotionTrack track;
  track.name = name;
  track.base = address;
  track.fields = std::move(fields);
  track.rule = rule;
  return track;
}

// Every offset gets kByRule, leaving how that word moves to the track's rule object.
std::vector<MotionField> byRule(std::initializer_list<std::uint32_t> offsets) {
  std::vector<MotionField> fields;
  for (const std::uint32_t offset : offsets) fields.push_back({offset, kByRule});
  return fields;
}

}  // namespace

DrawMotion::DrawMotion(Core& core, const DrawMotionFacts& facts)
    : creditLetterLiveness_(facts.creditLetters),
      mobiles_(core, facts.mobiles),
      effects_(facts.effects),
      conversationSlide_(facts.conversation),
      hudSlide_(&facts.hudSlots),
      skyWave_(&facts.skyWave),
      sources_{&effects_, &conversationSlide_, &hudSlide_, &skyWave_} {
  // Field offsets are bytes from the base: the camera angles use two fields at +0 and +4, the
  // position three words at +0, +4 and +8.
  tracks_.push_back(single("camera angles", facts.cameraAngles, {{0, Motion::Angles12}, {4, Motion::LowAngle12}}));
  tracks_.push_back(single("camera position", facts.cameraPosition, {{0, Motion::Word}, {4, Motion::Word}, {8, Motion::Word}}));
  tracks_.push_back(single("zolte", facts.player,
                           {{0, Motion::Word}, {4, Motion::Word}, {8, Motion::Word}, {0x0C, Motion::ByteAngles},
                            {0x10, Motion::ByteAngles}}));
  // Three tracks share facts.player: position and angles plainly, then the pose words +0x14..+0x1C
  // and the surface words +0x20..+0x40 through their rules.
  tracks_.push_back(single("zolte poses", facts.player, byRule({0x14, 0x18, 0x1C}), &poses_));
  tracks_.push_back(
      single("zolte surface", facts.player, byRule({0x20, 0x28, 0x2C, 0x30, 0x34, 0x38, 0x3C, 0x40}), &surface_));
  tracks_.push_back(single("zolte shadow", facts.playerShadow,
                           {{0, Motion::Word}, {4, Motion::Word}, {8, Motion::Word}, {0x0C, Motion::ByteAngles}}));

  MotionTrack flame = single("flame", facts.flame,
                             {{0, Motion::Word}, {4, Motion::Word}, {8, Motion::Word}, {0x98, kByRule}}, &flame_);
  // Offset 0x98 appears three times on the same word: as a rule field, as a key masked with
  // 0xFFFF0000, and in the live byte window.
  flame.keys = {{0x98, 0xFFFF0000}};
  flame.live = ByteWindow{0x98, 0x01, 0xFF};
  tracks_.push_back(std::move(flame));

  MotionTrack mobiles;
  mobiles.name = "mobiles";
  mobiles.base = facts.mobiles.tableWord;
  mobiles.fields.assign(MobileMotion::kFields.begin(), MobileMotion::kFields.end());
  mobiles.rule = &mobiles_;
  mobiles.keys = {{0x34, 0xFFFF0000}};
  mobiles.indirect = true;
  // The mobile table is described as 2048 records of 88 bytes, record i at 88*i bytes, e.g. record
  // 3 at +264; the stop and live windows both test byte 72 of a record.
  mobiles.stride = 88;
  mobiles.count = 2048;
  mobiles.stop = ByteWindow{72, 0xFF, 0xFF};
  mobiles.live = ByteWindow{72, 0x00, 0x7F};
  tracks_.push_back(std::move(mobiles));

  // Titles without credit letters get no letters track, though creditLetterLiveness_ is still
  // constructed from the null pointer.
  if (facts.creditLetters != nullptr) {
    MotionTrack letters;
    letters.name = "credit letters";
    letters.base = facts.creditLetters->lettersTable;
    letters.fields = byRule({4, 0x10, 0x14});
    letters.rule = &creditLetters_;
    letters.keys = {{0x18, 0xFFFFFFFF}};
    letters.indirect = true;
    letters.stride = 28;
    letters.count = 100;
    letters.live = ByteWindow{4, 0x01, 0x03};
    letters.liveness = &creditLetterLiveness_;
    tracks_.push_back(std::move(letters));
  }

  // Both bounds apply, so an extraCount above the array size of 3 adds only three tracks.
  for (std::uint32_t i = 0; i < facts.extraCount && i < facts.extras.size(); ++i) {
    const ExtraTrack& extra = facts.extras[i];
    tracks_.push_back(single(extra.name, extra.address, {extra.field}));
  }
}

}  // namespace zolte
