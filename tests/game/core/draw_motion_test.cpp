/*
 * Tests the motion tracks DrawMotion builds from DrawMotionFacts: their names and order, each
 * track's record layout and liveness, and each blend rule's output. A rule is exercised by writing
 * two logic frames' words into a fresh machine at the track's field offsets, reading them back as
 * the previous and current words, and calling the rule's blend at a fraction t. The effect tests
 * cover when a particle spawn is marked: the pool bounds check, the allocator's answer, in-between
 * redraws, and the override installEffectSpawns puts on the allocator routine.
 */
#include "game/core/draw_motion.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/game/core/motion_machine.h"

namespace {

using core_test::ChannelLog;
using motion_test::Machine;
using psx::present::MotionTrack;
using Lines = std::vector<std::string>;
using Words = std::vector<std::uint32_t>;

// Record addresses the facts point at; each track reads its own.
constexpr std::uint32_t kPlayer = 0x80100000;
constexpr std::uint32_t kFlame = 0x80100200;
constexpr std::uint32_t kMobileTable = 0x80100400;
constexpr std::uint32_t kMobiles = 0x80100500;
constexpr std::uint32_t kLetters = 0x80100600;
constexpr std::uint32_t kState = 0x80100700;
// The word that holds the particle pool's base; the effect tests store kPool in it.
constexpr std::uint32_t kPoolBase = 0x80100704;
constexpr std::uint32_t kPool = 0x80110000;

constexpr std::uint32_t kModels = 0x80100900;
const zolte::MobileFacts kMobileFacts{.tableWord = kMobileTable, .models = kModels};
const zolte::HudSlotFacts kHudSlots{};
const zolte::SkyWaveFacts kSkyWave{};
// Credit letters are live only while the game state word equals creditsState, 5, as the liveness
// check below shows.
const zolte::CreditLetterFacts kCreditLetters{.lettersTable = kLetters, .gameStateWord = kState, .creditsState = 5};

// A null letters pointer drops the credit letters track; allocator stays 0 unless a test supplies
// a routine.
zolte::DrawMotionFacts factsOf(const zolte::CreditLetterFacts* letters, std::uint32_t allocator = 0) {
  return {.cameraAngles = 0x80100800,
          .cameraPosition = 0x80100810,
          .player = kPlayer,
          .playerShadow = 0x80100820,
          .flame = kFlame,
          .mobiles = kMobileFacts,
          .effects = {.particleBlockWord = kPoolBase, .particleAllocator = allocator},
          .extras = {{{"subtractive fade", 0x8006C598, {0, psx::present::Motion::Word}},
                      {"additive fade", 0x8006C7C0, {0, psx::present::Motion::Word}},
                      {"red flash", 0x8006C6D4, {0, psx::present::Motion::Falling}}}},
          .extraCount = 3,
          .conversation = nullptr,
          .hudSlots = kHudSlots,
          .skyWave = kSkyWave,
          .creditLetters = letters};
}

const MotionTrack& trackNamed(const zolte::DrawMotion& motion, std::string_view name) {
  for (const MotionTrack& track : motion.tracks()) {
    if (track.name == name) return track;
  }
  // On a miss the test fails but continues with the first track, so the remaining checks still
  // run.
  ADD_FAILURE() << "no track " << name;
  return motion.tracks().front();
}

// Writes a record's words at the track's field offsets, in field order.
void writeFields(Machine& m, const MotionTrack& track, std::uint32_t record, const Words& words) {
  // Writes only as many words as given, so a case must not list more words than the track has
  // fields.
  for (std::size_t i = 0; i < words.size(); ++i) m.write32(record + track.fields[i].offset, words[i]);
}

Words readFields(Machine& m, const MotionTrack& track, std::uint32_t record) {
  Words words;
  for (const psx::present::MotionField& field : track.fields) words.push_back(m.core.mem_r32(record + field.offset));
  return words;
}

// The track's rule over a record as the guest held it in two logic frames.
Words blendInRam(const MotionTrack& track, std::uint32_t record, const Words& older, const Words& newer, float t) {
  Machine m;
  writeFields(m, track, record, older);
  const Words previous = readFields(m, track, record);
  writeFields(m, track, record, newer);
  const Words current = readFields(m, track, record);
  Words out(track.fields.size());
  track.rule->blend({record, previous, current}, t, out);
  return out;
}

struct RuleCase {
  const char* name;
  Words older;
  Words newer;
  float t;
  Words blended;
};

void expectRule(std::string_view trackName, std::uint32_t record, std::span<const RuleCase> cases) {
  Machine m;
  const zolte::DrawMotionFacts facts = factsOf(&kCreditLetters);
  // Built with credit letters, so every named track, the letters included, can be found.
  const zolte::DrawMotion motion(m.core, facts);
  const MotionTrack& track = trackNamed(motion, trackName);
  ASSERT_NE(track.rule, nullptr);
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Words out = blendInRam(track, record, c.older, c.newer, c.t);
    EXPECT_EQ(out, c.blended) << fmt::format("{:08X}", fmt::join(out, " "));
  }
}

// Rotations as five words of paired 16-bit entries, with 0x1000 as one at the 4096 scale noted
// below.
constexpr std::uint32_t kIdentity[5] = {0x1000, 0, 0x1000, 0, 0x1000};
// A quarter turn about z: rows (0, -1, 0), (1, 0, 0), (0, 0, 1).
constexpr std::uint32_t kQuarter[5] = {0xF0000000, 0x10000000, 0, 0, 0x1000};
// An eighth turn: cos and sin of 45 degrees are 2896.3 / 4096.
constexpr std::uint32_t kEighth[5] = {0xF4B00B50, 0x0B500000, 0x0B50, 0, 0x1000};

Words surface(std::uint32_t packed, std::uint32_t distance, std::uint32_t height, const std::uint32_t (&rotation)[5]) {
  // Word order matches the surface track's fields: packed word, distance, height, then the five
  // rotation words.
  return {packed, distance, height, rotation[0], rotation[1], rotation[2], rotation[3], rotation[4]};
}

TEST(ZolteSurface, BlendsWhatBothFramesHad) {
  // "everything": the packed word's top byte goes 0x10 to 0x30 and lands on 0x20 while its low 24
  // bits follow the newer frame, 100 to 200 gives 150, 10 to 30 gives 20, and identity to a
  // quarter turn gives an eighth. A zero top byte before, a negative or zero distance before, or a
  // zero height now each keep the newer value; with no usable distance the rotation is the newer
  // one too. Halves round to even: 1.5 gives 2 and 2.5 gives 2.
  const RuleCase cases[] = {
      {"everything", surface(0x10ABCDEF, 100, 10, kIdentity), surface(0x30123456, 200, 30, kQuarter), 0.5f,
       surface(0x20123456, 150, 20, kEighth)},
      {"packed byte only once", surface(0x00FFFFFF, 100, 10, kIdentity), surface(0x30123456, 200, 30, kIdentity),
       0.5f, surface(0x30123456, 150, 20, kIdentity)},
      {"distance changed sides", surface(1, static_cast<std::uint32_t>(-100), 10, kIdentity),
       surface(1, 200, 30, kQuarter), 0.5f, surface(1, 200, 20, kEighth)},
      {"no distance before", surface(1, 0, 10, kIdentity), surface(1, 200, 30, kQuarter), 0.5f,
       surface(1, 200, 20, kQuarter)},
      {"no height now", surface(1, 100, 10, kIdentity), surface(1, 200, 0, kIdentity), 0.5f,
       surface(1, 150, 0, kIdentity)},
      {"rounds to nearest even", surface(1, 1, 1, kIdentity), surface(1, 2, 4, kIdentity), 0.5f,
       surface(1, 2, 2, kIdentity)},
  };
  expectRule("zolte surface", kPlayer, cases);
}

TEST(FlameMotion, BlendsUnlessTheKeyWentBack) {
  // Fields are three words and a key word whose byte at bits 8 to 15 is the key. At t = 0.25, 0 to
  // 100 gives 25 and -50 to 50 gives -25. A key that went back, 9 to 4, means a new flame, so the
  // newer words stand unblended; other key bits are ignored.
  const RuleCase cases[] = {
      {"key held", {0, 100, static_cast<std::uint32_t>(-50), 0x00000500}, {100, 200, 50, 0x0000051F}, 0.25f,
       {25, 125, static_cast<std::uint32_t>(-25), 0x0000051F}},
      {"key forward", {0, 0, 0, 0x0000 + (3 << 8)}, {8, 8, 8, 4 << 8}, 0.5f, {4, 4, 4, 4 << 8}},
      {"key back: a new flame", {0, 0, 0, 9 << 8}, {8, 8, 8, 4 << 8}, 0.5f, {8, 8, 8, 4 << 8}},
      {"only the key byte counts", {0, 0, 0, 0xFF0003FF}, {8, 8, 8, 0x00000400}, 0.5f, {4, 4, 4, 0x00000400}},
  };
  expectRule("flame", kFlame, cases);
}

TEST(CreditLetterMotion, BlendsAnglesHeightAndHalves) {
  // At t = 1.0 the blend returns the newer words unchanged.
  const RuleCase cases[] = {
      {"short way round", {0x00FA0A11, 0xFFF61234, 0x0002FFFE}, {0x0004F022, 0x00145678, 0x00060002}, 0.5f,
       {0x00FFFD22, 0x00055678, 0x00040000}},
      {"at the newer frame", {0x00FA0A11, 0xFFF61234, 0x0002FFFE}, {0x0004F022, 0x00145678, 0x00060002}, 1.0f,
       {0x0004F022, 0x00145678, 0x00060002}},
  };
  expectRule("credit letters", kLetters, cases);
}

// The mobile words: 0x0C, 0x10, 0x14, 0x3C, 0x40, then the angles' high
// bytes (0x44), their low nibbles with the flag (0x54) and the key (0x34).
Words mobile(std::uint32_t highBytes, std::uint32_t lowNibbles) { return {1, 2, 3, 4, 5, highBytes, lowNibbles, 0x70000}; }

TEST(MobileMotion, BlendsTwelveBitAnglesTheShortWayRound) {
  // Words other than the angle words are equal in both frames, so only the angle handling shows:
  // the lowest byte goes from 0xFF to 0x01 and lands on 0x00 by passing zero, and the top byte
  // follows the newer frame.
  const RuleCase cases[] = {
      {"flagged in both", mobile(0xAA8012FF, 0x40000300), mobile(0xBB801201, 0x400005F0), 0.5f,
       mobile(0xBB801200, 0x400004F0)},
      // Otherwise the shared blend's angle rounded to the nearer step: 255 to
      // 1 passes 0 halfway.
      {"flagged before only", mobile(0xAA8012FF, 0x40000300), mobile(0xBB801201, 0x000005F0), 0.5f,
       mobile(0xBB801200, 0x000005F0)},
  };
  expectRule("mobiles", kMobiles, cases);
}

// Class 7's model: slot 1 loops through 8 frames and shares its vertex
// layout with slot 5, not with slot 6.
void layModels(Machine& m) {
  constexpr std::uint32_t kModel = 0x80101000;
  m.write32(kModels + 4 * 7, kModel);
  const std::pair<std::uint32_t, std::uint32_t> meshes[] = {{1, 0x80101100}, {5, 0x80101200}, {6, 0x80101300}};
  for (const auto& [slot, mesh] : meshes) m.write32(kModel + 60 + 4 * slot, mesh);
  m.write32(0x80101100, 8);
  m.write32(0x80101104, 0x21);
  m.write32(0x80101200, 4);
  m.write32(0x80101204, 0x21);
  m.write32(0x80101300, 4);
  m.write32(0x80101304, 0x33);
}

// Shares the key word 0x70000 with mobile(); under the key mask its upper half is 7, the model
// entry layModels fills.
Words posed(std::uint32_t animation, std::uint32_t tween) { return {0, 0, 0, animation, tween, 0, 0, 0x70000}; }

TEST(MobileMotion, AsksTheModelTableForLoopsAndSharedLayouts) {
  struct Case {
    const char* name;
    Words older, newer, blended;
  };
  // When the layout is not shared, the newer pose is kept as is.
  const Case cases[] = {
      // Frame 0 follows 7 in slot 1's loop: one and a half frames on.
      {"along the loop", posed(0x00070101, 0), posed(0x03020101, 0), posed(0x01000101, 8)},
      // Slot 5 shares slot 1's layout: the pose tweens from a's keyframe to
      // b's nearer one.
      {"across a shared layout", posed(0x03020101, 0), posed(0x09070605, 2), posed(0x07020501, 8)},
      {"to a layout of its own", posed(0x03020101, 0), posed(0x09070606, 2), posed(0x09070606, 2)},
  };
  Machine m;
  layModels(m);
  const zolte::DrawMotionFacts facts = factsOf(nullptr);
  const zolte::DrawMotion motion(m.core, facts);
  const MotionTrack& track = trackNamed(motion, "mobiles");
  // Calls the rule on the words directly, without the RAM round trip, since the model table must
  // stay laid in this machine.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Words out(track.fields.size());
    track.rule->blend({kMobiles, c.older, c.newer}, 0.5f, out);
    EXPECT_EQ(out, c.blended) << fmt::format("{:08X}", fmt::join(out, " "));
  }
}

TEST(DrawMotion, BuildsTheTracksInOrder) {
  Machine m;
  const zolte::DrawMotionFacts lettered = factsOf(&kCreditLetters);
  const zolte::DrawMotion withLetters(m.core, lettered);
  std::vector<std::string> names;
  for (const MotionTrack& track : withLetters.tracks()) names.emplace_back(track.name);
  // Without letters there is one track fewer, and the fades move up to index 8.
  EXPECT_EQ(names, (std::vector<std::string>{"camera angles", "camera position", "zolte", "zolte poses",
                                             "zolte surface", "zolte shadow", "flame", "mobiles", "credit letters",
                                             "subtractive fade", "additive fade", "red flash"}));
  const zolte::DrawMotionFacts unlettered = factsOf(nullptr);
  const zolte::DrawMotion withoutLetters(m.core, unlettered);
  EXPECT_EQ(withoutLetters.tracks().size(), names.size() - 1);
  EXPECT_EQ(withoutLetters.tracks()[8].name, "subtractive fade");

  // Mobiles are reached through the table word, 2048 records of 88 bytes; a 0xFF byte at offset 72
  // stops the walk, 0 to 0x7F there marks a live record, and the key is the upper half of the word
  // at 0x34.
  const MotionTrack& mobiles = trackNamed(withLetters, "mobiles");
  EXPECT_EQ(mobiles.base, kMobileTable);
  EXPECT_TRUE(mobiles.indirect);
  EXPECT_EQ(mobiles.stride, 88u);
  EXPECT_EQ(mobiles.count, 2048u);
  ASSERT_TRUE(mobiles.stop && mobiles.live);
  EXPECT_EQ((std::array{mobiles.stop->offset, std::uint32_t{mobiles.stop->low}, std::uint32_t{mobiles.stop->high}}),
            (std::array<std::uint32_t, 3>{72, 0xFF, 0xFF}));
  EXPECT_EQ((std::array{mobiles.live->offset, std::uint32_t{mobiles.live->low}, std::uint32_t{mobiles.live->high}}),
            (std::array<std::uint32_t, 3>{72, 0, 0x7F}));
  ASSERT_EQ(mobiles.keys.size(), 1u);
  EXPECT_EQ(mobiles.keys[0].offset, 0x34u);
  EXPECT_EQ(mobiles.keys[0].mask, 0xFFFF0000u);

  const MotionTrack& letters = trackNamed(withLetters, "credit letters");
  EXPECT_EQ(letters.stride, 28u);
  EXPECT_EQ(letters.count, 100u);
  ASSERT_TRUE(letters.live);
  EXPECT_EQ(letters.live->low, 1);
  EXPECT_EQ(letters.live->high, 3);
  ASSERT_NE(letters.liveness, nullptr);
  m.write32(kState, 5);
  letters.liveness->sample(m.core);
  EXPECT_TRUE(letters.liveness->live(kLetters));
  m.write32(kState, 4);
  letters.liveness->sample(m.core);
  // Liveness is sampled from the state word, so it changes only after sample is called again.
  EXPECT_FALSE(letters.liveness->live(kLetters)) << "only while the credits roll";

  const MotionTrack& redFlash = trackNamed(withLetters, "red flash");
  EXPECT_EQ(redFlash.base, 0x8006C6D4u);
  ASSERT_EQ(redFlash.fields.size(), 1u);
  EXPECT_EQ(redFlash.fields[0].kind, psx::present::Motion::Falling);
  // The player track has no rule.
  EXPECT_EQ(trackNamed(withLetters, "zolte").rule, nullptr);

  std::vector<std::string> sources;
  for (const psx::present::MotionSource* source : withLetters.sources()) sources.emplace_back(source->name());
  // The conversation slide source is listed even with null conversation facts.
  EXPECT_EQ(sources, (std::vector<std::string>{"effects", "conversation slide", "hud slides", "sky wave"}));
}

// The pool holds 256 particles of 32 bytes: its first and last bytes are inside, kPool + 8192 is
// just past its end, and addresses below it or zero are outside.
TEST(EffectMotion, RefusesAParticleOutsideThePool) {
  Machine m;
  m.write32(kPoolBase, kPool);
  const zolte::DrawMotionFacts facts = factsOf(nullptr);
  zolte::DrawMotion motion(m.core, facts);
  ChannelLog log("");
  for (const std::uint32_t inside : {kPool, kPool + 32 * 255 + 31}) EXPECT_TRUE(motion.effects().spawned(m.core, inside));
  EXPECT_FALSE(motion.effects().spawned(m.core, kPool + 8192));
  EXPECT_FALSE(motion.effects().spawned(m.core, kPool - 32));
  EXPECT_FALSE(motion.effects().spawned(m.core, 0));
  // Only the first refusal is logged; the later out-of-pool queries add no line.
  EXPECT_EQ(log.take(), Lines{fmt::format("[motion:warn] particle 0x{:08X} lies outside the effect pool at 0x{:08X}; "
                                          "its spawn is not marked",
                                          kPool + 8192, kPool)})
      << "logged once";
}

// The echo routine returns its a0 argument in v0. A spawn counts only when that answer lies in the
// pool and no replay fraction is set, and v0 stays as the allocator answered either way.
TEST(EffectMotion, MarksWhatTheAllocatorAnswersOutsideInBetweens) {
  Machine m;
  m.write32(kPoolBase, kPool);
  const zolte::DrawMotionFacts facts = factsOf(nullptr, m.routine(ROUTINE_ECHO));
  zolte::DrawMotion motion(m.core, facts);
  m.core.gpr[4] = kPool + 64;
  EXPECT_TRUE(zolte::particleSpawn(m.core, facts.effects, motion.effects()));
  EXPECT_EQ(m.core.gpr[2], kPool + 64) << "the allocator's answer stands";
  m.runtime.replay.t = 0.5f;
  EXPECT_FALSE(zolte::particleSpawn(m.core, facts.effects, motion.effects())) << "redrawn particles are not new";
  m.runtime.replay.t.reset();
  m.core.gpr[4] = kPool + 8192;
  EXPECT_FALSE(zolte::particleSpawn(m.core, facts.effects, motion.effects()));
  EXPECT_EQ(m.core.gpr[2], kPool + 8192);
}

}  // namespace

namespace {

// The override is named "zolte-particle-spawn". An in-pool particle logs nothing; an out-of-pool
// one still completes the guest call and logs one line.
TEST(EffectMotion, TheSpawnOverrideMarksInTheDriversEffects) {
  Machine m;
  m.write32(kPoolBase, kPool);
  m.runtime.motion.effects = {.particleBlockWord = kPoolBase, .particleAllocator = m.routine(ROUTINE_ECHO)};
  zolte::installEffectSpawns(m.core, m.runtime.motion.effects);
  EXPECT_EQ(motion_test::overrideAt(m.core, m.routine(ROUTINE_ECHO)), "zolte-particle-spawn");
  ChannelLog log("");
  ASSERT_TRUE(motion_test::callGuest(m.core, m.routine(ROUTINE_ECHO), {kPool + 64}));
  EXPECT_EQ(m.core.gpr[2], kPool + 64);
  EXPECT_TRUE(log.take().empty());
  ASSERT_TRUE(motion_test::callGuest(m.core, m.routine(ROUTINE_ECHO), {kPool + 8192}))
      << "a particle outside the pool is the guest's business, not a stop";
  EXPECT_EQ(m.core.gpr[2], kPool + 8192);
  EXPECT_EQ(log.take().size(), 1u);
}

}  // namespace
