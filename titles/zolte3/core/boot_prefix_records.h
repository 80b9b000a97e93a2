/*
 * Holds, only as constant data, the third title's guest addresses and counts for the boot-prefix
 * engine and the shared native helpers. The logo holds, counted screens and counted loop are keyed
 * on the state word 0x8006E344 and the substate word 0x8006FBC8. kBootPrefixFacts ties them to the
 * boot, frame-update and frame-draw entries. The mobile, HUD-slot, sky-wave, credit and
 * follow-camera records feed kDrawMotion and the camera code. Many addresses recur across these
 * records, so a moved word must be changed in each place that uses it.
 */
#pragma once
#include <array>
#include <cstdint>

#include "game/core/boot_prefix_facts.h"
#include "game/core/draw_motion.h"
#include "game/core/right_stick_camera.h"
#include "game/render/field/mobile_facts_titles.h"
#include "runtime/psx/game/crt0_boot.h"

// The third title's records for the boot-prefix engine: where its boot
// prefix, frame update and draw lie, the holds and counted screens a press
// shortens, what tells its scenes apart, and what its in-between frames
// blend.
namespace zolte3 {

inline constexpr psx::game::Crt0Image kCrt0{0x80059444};

// Each entry pairs a guest address with a count. The counter itself is read from register 21 of
// the suspended boot call, as logoHold gives it below.
inline constexpr zolte::LogoHold kLogoHolds[] = {
    {0x80074FD8, 164}, {0x800750B4, 60}, {0x800751E8, 180}, {0x800755E0, 180}};

// Only the low five bits of the kind word are compared, and no extra conditions are added.
inline constexpr zolte::LoadOnlyKinds kLoadKinds{.kindWord = 0x8006FBCC, .kindMask = 0x1F, .conditions = {}};

// Screens are matched by state and substate. Three of them share state 7, substate 0 and the
// counter 0x8006FBC4, and are told apart by the anyOf and quiet word pairs. The level fade-in
// counts down by 16 toward 1 on the subtractive fade word 0x8006C598, which kDrawMotion also
// tracks.
inline constexpr zolte::CountedScreen kCountedScreens[] = {
    {.name = "the loading picture", .state = 5, .subState = 0, .counterWord = 0x8006FBC4, .step = 1, .end = 13,
     .minimumSteps = 3, .needsCounter = true, .kinds = kLoadKinds},
    {.name = "the level fade-in", .state = 3, .subState = 4, .counterWord = 0x8006C598, .step = -16, .end = 1,
     .minimumSteps = 2},
    {.name = "the level-exit fade", .state = 7, .subState = 0, .counterWord = 0x8006FBC4, .step = 2, .end = 30,
     .minimumSteps = 2, .anyOfWord1 = 0x8006FBD0, .anyOfWord2 = 0x8007056C},
    {.name = "the portal flight", .state = 7, .subState = 0, .counterWord = 0x8006FBC4, .step = 1, .end = 31,
     .minimumSteps = 2, .needsCounter = true, .quietWord1 = 0x8006FBD0, .quietWord2 = 0x8007056C},
    {.name = "the portal sky", .state = 7, .subState = 3, .counterWord = 0x8006FBC4, .step = 1, .end = 139,
     .minimumSteps = 8, .needsCounter = true, .pressThreshold = 8},
    {.name = "the level-name sky", .state = 7, .subState = 4, .counterWord = 0x8006FBC4, .step = 1, .end = 119,
     .minimumSteps = 9, .needsCounter = true, .pressThreshold = 8},
};

// The loop is recognised at pc 0x80020270, the same as fieldWaitAddress, with its counter in
// register 16. It applies only in state 5, substate 3, under the loading picture's load kinds.
inline constexpr zolte::CountedLoop kCountedLoops[] = {
    {.name = "the fade-out loop", .pc = 0x80020270, .reg = 16, .step = 1, .end = 15, .minimumSteps = 2,
     .kinds = kLoadKinds, .state = 5, .subState = 3},
};

// frameCut reuses the counted screens' state word 0x8006E344, and their substate word as its alias
// word. Its scripted position 0x8006E020 and angles 0x8006E03C are the same words as kDrawMotion's
// camera position and angles.
inline constexpr zolte::BootPrefixFacts kBootPrefixFacts{
    .stepCallName = "zolte3-step",
    .bootPrefixEntry = 0x8002AB38,
    .frameUpdateEntry = 0x80055400,
    .frameDrawEntry = 0x8001E638,
    .frameDeltaClamp = 4,
    .fieldWaitAddress = 0x80020270,
    // The hold's counter is a register of the suspended boot call.
    .logoHold = {.holds = kLogoHolds, .targetWord = 0, .reg = 21, .clockWord = 0x8006B480},
    .countedScreens = {.stateWord = 0x8006E344, .subStateWord = 0x8006FBC8, .screens = kCountedScreens,
                       .loops = kCountedLoops},
    .fieldOwner = {.titleName = "Zolte 3", .counterWord = 0, .rootWord = 0},
    .frameCut = {.sceneStateWord = 0x8006E344,
                 .levelWord = 0x8006C5BC,
                 .cameraWordA = 0x8006E044,
                 .cameraWordB = 0x8006E048,
                 .cameraSampling = 1,
                 .scriptedState = 6,
                 .scriptedPosition = 0x8006E020,
                 .scriptedAngles = 0x8006E03C,
                 .scriptedSampling = 1,
                 .aliasState = 3,
                 .aliasWord = 0x8006FBC8,
                 .aliasResult = 0,
                 .aliasValues = {0, 4},
                 .aliasEnabled = 1},
    .bootFieldBound = 1024,
};

// Both fields come from the renderer's title-3 mobile facts, so the two tables cannot disagree.
inline constexpr zolte::MobileFacts kMobileFacts{.tableWord = zolte::guest_mobile::kTitle3Facts.mobiles,
                                                 .models = zolte::guest_mobile::kTitle3Facts.models};

// There are eight slots of 84 bytes, so the last one starts at 0x80067248 + 7 × 84 = 0x80067494.
// Each slot has its state at byte 24 and a one-byte position at byte 63.
inline constexpr zolte::HudSlotFacts kHudSlots{.firstSlot = 0x80067248,
                                               .stride = 84,
                                               .count = 8,
                                               .stateOffset = 24,
                                               .positionOffset = 63,
                                               .positionIsByte = true};

// This shares the game-state word with the prefix; value 10 of that word is the credits state.
inline constexpr zolte::CreditLetterFacts kCreditLetters{
    .lettersTable = 0x8006C5F0, .gameStateWord = 0x8006E344, .creditsState = 10};

inline constexpr zolte::SkyWaveFacts kSkyWave{.consumer = 0x8001C8C8,
                                              .objectStackOffset = 248,
                                              .clockWord = 0x8006C644,
                                              .waveTable = 0x80065920,
                                              .output = 0x8006EDA0,
                                              .clockRate = 4,
                                              .objectRate = 64,
                                              .baseValue = 3584};

// The two fades are Word tracks and the red flash is Falling, and extraCount 3 uses all three
// slots. conversation is null, so this title supplies no conversation slide facts.
inline constexpr zolte::DrawMotionFacts kDrawMotion{
    .cameraAngles = 0x8006E03C,
    .cameraPosition = 0x8006E020,
    .player = 0x80070328,
    .playerShadow = 0x8006FBAC,
    .flame = 0x8007179C,
    .mobiles = kMobileFacts,
    .effects = {.pool20 = 0x8006E1F4,
                .pool16 = 0x8006DEF8,
                .pool48 = 0x80072430,
                .ringPool = 0x80070610,
                .ringRecordBytes = 108,
                .ringRotation = 100,
                .chainTable = 0x80070260,
                .particleBlockWord = 0x8006C554,
                .particleAllocator = 0x80056434},
    .extras = {{{"subtractive fade", 0x8006C598, {0, psx::present::Motion::Word}},
                {"additive fade", 0x8006C7C0, {0, psx::present::Motion::Word}},
                {"red flash", 0x8006C6D4, {0, psx::present::Motion::Falling}}}},
    .extraCount = 3,
    .conversation = nullptr,
    .hudSlots = kHudSlots,
    .skyWave = kSkyWave,
    .creditLetters = &kCreditLetters,
};

// Masks 3 and 12 cover separate bit pairs of the block word, one for yaw and one for look.
// stateValue 7 is checked against the same game-state word the prefix uses.
inline constexpr zolte::FollowCameraFacts kFollowCamera{.shoulderPoll = 0x80013918,
                                                        .cameraError = 0x8001241C,
                                                        .camera = 0x8006DFF8,
                                                        .inputWord = 0x8006E538,
                                                        .yawBlockMask = 3,
                                                        .lookBlockMask = 12,
                                                        .blockWord = 0x80070568,
                                                        .stateWord = 0x8006E344,
                                                        .stateValue = 7};

}  // namespace zolte3
