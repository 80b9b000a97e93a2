/*
 * Constant records that give the shared boot-prefix engine and its helpers the second title's
 * guest addresses and values; nothing here runs. kBootPrefixFacts gathers the entry points, logo
 * holds, counted screens and loops, and frame-cut words. kDrawMotion nests the mobile,
 * conversation, HUD-slot, sky-wave and credit-letter records, and the follow-camera record stands
 * on its own. Several records share words: 0x800681C8 is the counted screens' state word, the
 * frame cut's scene state, the conversation's state and the credit letters' game state. The
 * scripted camera position and angles are also the draw motion's camera words. Each array has to
 * be declared before the record that refers to it.
 */
#pragma once
#include <array>
#include <cstdint>

#include "game/core/boot_prefix_facts.h"
#include "game/core/draw_motion.h"
#include "game/core/right_stick_camera.h"
#include "game/render/field/mobile_facts_titles.h"
#include "runtime/psx/game/crt0_boot.h"

// The second title's records for the boot-prefix engine: where its boot
// prefix, frame update and draw lie, the holds and counted screens a press
// shortens, what tells its scenes apart, and what its in-between frames
// blend.
namespace zolte2 {

inline constexpr psx::game::Crt0Image kCrt0{0x8005478C};

// Four holds; kBootPrefixFacts.logoHold pairs them with its target word, register and clock word.
inline constexpr zolte::LogoHold kLogoHolds[] = {
    {0x8007750C, 164}, {0x800776A4, 60}, {0x800778EC, 180}, {0x80077BA0, 180}};

// The level picture only covers a load for these levels' kinds.
inline constexpr zolte::KindCondition kLevelPictureBranches[] = {
    {10, 0x80066F90, 46}, {14, 0x80066F90, 66}, {17, 0x80067178, 0}};
// The kind word is the same word as the loading picture's loadIndexWord, and the fade-out loop
// reuses this whole record.
inline constexpr zolte::LoadOnlyKinds kLevelPictureKinds{
    .kindWord = 0x800698F4, .kindMask = 0x12229, .conditions = kLevelPictureBranches};

// The state and subState values are matched against the state and sub-state words in
// kBootPrefixFacts.countedScreens. Both the level-exit fade and the portal flight use state 7,
// sub-state 0, so they are told apart only by their other fields (anyOfWord1 compared with
// needsCounter and quietWord1). The fade-in alone counts a different word, with a negative step,
// and that word is also the subtractive-fade extra in kDrawMotion.
inline constexpr zolte::CountedScreen kCountedScreens[] = {
    {.name = "the loading picture", .state = 5, .subState = 0, .counterWord = 0x800698EC, .step = 1, .end = 13,
     .minimumSteps = 3, .needsCounter = true, .loadPoint = 11, .loadTable = 0x80063278,
     .loadIndexWord = 0x800698F4, .kinds = kLevelPictureKinds},
    {.name = "the level load hold", .state = 3, .subState = 1, .counterWord = 0x800698EC, .step = 1, .end = 5,
     .minimumSteps = 1, .needsCounter = true, .quietWord1 = 0x800698F8},
    {.name = "the level fade-in", .state = 3, .subState = 2, .counterWord = 0x80066F68, .step = -16, .end = 1,
     .minimumSteps = 2},
    {.name = "the level-exit fade", .state = 7, .subState = 0, .counterWord = 0x800698EC, .step = 2, .end = 30,
     .minimumSteps = 2, .anyOfWord1 = 0x800698F8},
    {.name = "the portal flight", .state = 7, .subState = 0, .counterWord = 0x800698EC, .step = 1, .end = 31,
     .minimumSteps = 2, .needsCounter = true, .quietWord1 = 0x800698F8},
    {.name = "the portal sky", .state = 7, .subState = 2, .counterWord = 0x800698EC, .step = 1, .end = 139,
     .minimumSteps = 8, .needsCounter = true, .pressThreshold = 8},
    {.name = "the level-name sky", .state = 7, .subState = 3, .counterWord = 0x800698EC, .step = 1, .end = 119,
     .minimumSteps = 9, .needsCounter = true, .quietWord1 = 0x8006B2F8, .pressThreshold = 8},
};

// The loop's pc is the same address as kBootPrefixFacts.fieldWaitAddress.
inline constexpr zolte::CountedLoop kCountedLoops[] = {
    {.name = "the fade-out loop", .pc = 0x8004D918, .reg = 16, .step = 1, .end = 15, .minimumSteps = 2,
     .kinds = kLevelPictureKinds, .state = 5, .subState = 2},
};

// The frame cut's alias word is the counted screens' sub-state word, checked when the state is 3.
// The field owner's counter and root words are left at 0.
inline constexpr zolte::BootPrefixFacts kBootPrefixFacts{
    .stepCallName = "zolte2-step",
    .bootPrefixEntry = 0x80011E9C,
    .frameUpdateEntry = 0x8001B140,
    .frameDrawEntry = 0x800156FC,
    .frameDeltaClamp = 4,
    .fieldWaitAddress = 0x8004D918,
    .logoHold = {.holds = kLogoHolds, .targetWord = 0x80067E00, .reg = 0, .clockWord = 0x80066618},
    .countedScreens = {.stateWord = 0x800681C8, .subStateWord = 0x800698F0, .screens = kCountedScreens,
                       .loops = kCountedLoops},
    .fieldOwner = {.titleName = "Zolte 2", .counterWord = 0, .rootWord = 0},
    .frameCut = {.sceneStateWord = 0x800681C8,
                 .levelWord = 0x80066F90,
                 .cameraWordA = 0x80067ED0,
                 .cameraWordB = 0x80067ED4,
                 .cameraSampling = 1,
                 .scriptedState = 6,
                 .scriptedPosition = 0x80067EAC,
                 .scriptedAngles = 0x80067EC8,
                 .scriptedSampling = 1,
                 .aliasState = 3,
                 .aliasWord = 0x800698F0,
                 .aliasResult = 0,
                 .aliasValues = {0, 2},
                 .aliasEnabled = 1},
    .bootFieldBound = 1024,
};

// Both addresses come from the shared title-2 mobile facts, so the draw motion and the mobile
// renderer read the same table and models.
inline constexpr zolte::MobileFacts kMobileFacts{.tableWord = zolte::guest_mobile::kTitle2Facts.mobiles,
                                                 .models = zolte::guest_mobile::kTitle2Facts.models};

// Two tables keyed by mode, 0 and 2, each with its own base and count, used while the game state
// word holds 1.
inline constexpr zolte::ConversationSlideFacts kConversation{
    .stateWord = 0x800681C8,
    .state = 1,
    .modeWord = 0x80067134,
    .progressWord = 0x80067130,
    .tables = {{{.mode = 0, .address = 0x800633F4, .base = 24, .count = 18},
                {.mode = 2, .address = 0x80063418, .base = 0, .count = 12}}},
};

// Six slots, 8 bytes apart, starting at firstSlot. Slot 5, for example, starts at 0x8006765C + 40
// = 0x80067684. Its state is at +0 and its position is a halfword at +2, not a byte.
inline constexpr zolte::HudSlotFacts kHudSlots{.firstSlot = 0x8006765C,
                                               .stride = 8,
                                               .count = 6,
                                               .stateOffset = 0,
                                               .positionOffset = 2,
                                               .positionIsByte = false};

// Uses state 10 of the same game state word as the conversation record.
inline constexpr zolte::CreditLetterFacts kCreditLetters{
    .lettersTable = 0x80066FB8, .gameStateWord = 0x800681C8, .creditsState = 10};

inline constexpr zolte::SkyWaveFacts kSkyWave{.consumer = 0x800296D0,
                                              .objectStackOffset = 232,
                                              .clockWord = 0x8006700C,
                                              .waveTable = 0x80061C58,
                                              .output = 0x80068C08,
                                              .clockRate = 4,
                                              .objectRate = 64,
                                              .baseValue = 3584};

// extraCount has to match the two entries in extras. The subtractive fade word is also the level
// fade-in's counter.
inline constexpr zolte::DrawMotionFacts kDrawMotion{
    .cameraAngles = 0x80067EC8,
    .cameraPosition = 0x80067EAC,
    .player = 0x80069FF0,
    .playerShadow = 0x800698D4,
    .flame = 0x8006AA1C,
    .mobiles = kMobileFacts,
    .effects = {.pool20 = 0x80068078,
                .pool16 = 0x80067D00,
                .pool48 = 0x8006B400,
                .ringPool = 0x8006A2B4,
                .ringRecordBytes = 48,
                .ringRotation = 40,
                .chainTable = 0x80069F30,
                .particleBlockWord = 0x80066F18,
                .particleAllocator = 0x80041C50},
    .extras = {{{"subtractive fade", 0x80066F68, {0, psx::present::Motion::Word}},
                {"additive fade", 0x80067150, {0, psx::present::Motion::Word}}}},
    .extraCount = 2,
    .conversation = &kConversation,
    .hudSlots = kHudSlots,
    .skyWave = kSkyWave,
    .creditLetters = &kCreditLetters,
};

// The state word and state value are 0, and so is the look block mask, while the yaw block mask is
// 15.
inline constexpr zolte::FollowCameraFacts kFollowCamera{.shoulderPoll = 0x8001F020,
                                                        .cameraError = 0x8001DB58,
                                                        .camera = 0x80067E84,
                                                        .inputWord = 0x800683A0,
                                                        .yawBlockMask = 15,
                                                        .lookBlockMask = 0,
                                                        .blockWord = 0x8006A230,
                                                        .stateWord = 0,
                                                        .stateValue = 0};

}  // namespace zolte2
