/*
 * Builds the sprite title fixture: reading its guest executable and routine table, a draw section
 * that redraws by running only the guest's build routine, and the boot-prefix facts filled from
 * the routine addresses. SpriteRun's admit boots in order: admit the executable, bind vsync,
 * prepare the shell, turn on 60 fps, set the display, write the knobs and only then initialize the
 * driver.
 */
#include "tests/game/core/sprite_title.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "game/core/warp.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/config/config.h"
#include "runtime/psx/game/mods.h"
#include "runtime/psx/game/psx_exe.h"
#include "runtime/psx/gpu/gpu_ports.h"
#include "runtime/psx/present/guest_redraw.h"
#include "tests/support/idle_warp.h"

namespace game_test {
namespace {

// The size of the PS-X EXE header; the routine table starts at the first byte after it.
constexpr std::size_t kExeHeader = 0x800;
// Guest words the boot-prefix runtime reads: the frame cut's scene and
// level, and the draw section's body gate, all left 0.
constexpr std::uint32_t kSceneWord = 0x80100100;
constexpr std::uint32_t kLevelWord = 0x80100104;
constexpr std::uint32_t kBodyGateWord = 0x80100108;

// Reads four bytes as a host-order word, or gives 0 when the offset is too close to the end.
std::uint32_t wordAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  if (offset + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

using test_support::IdleWarp;

}  // namespace

SpriteProgram::SpriteProgram() {
  std::ifstream in(std::string(GUEST_DIR) + "/game_core_sprite_title.exe", std::ios::binary);
  exe.assign(std::istreambuf_iterator<char>(in), {});
  // A missing file, or one no longer than the header, leaves exe empty and every routine address
  // 0, which admit checks before booting.
  if (exe.size() <= kExeHeader) {
    exe.clear();
    return;
  }
  // One word per routine, in the order of the Routine enum, up to and including kChain.
  for (unsigned i = 0; i <= kChain; ++i) routines[i] = wordAt(exe, kExeHeader + 4 * i);
}

std::optional<std::uint32_t> SpriteSection::draw(Core& core, psx::present::GuestRedraw& redraw) const {
  // If the run fails there is no head; otherwise the head is whatever build left in the kHead data
  // word.
  if (!redraw.run(program_.address(SpriteProgram::kBuild), {})) return std::nullopt;
  return core.mem_r32(program_.address(SpriteProgram::kData) + SpriteProgram::kHead);
}

bool SpriteSection::linked(std::uint32_t link) const {
  // The mask keeps bits 2 to 20, so addresses of the same RAM word through different segments, or
  // differing only in the low two bits, compare equal.
  return owns && (link & 0x1FFFFC) == (program_.address(SpriteProgram::kChain) & 0x1FFFFC);
}

SpriteTitle::SpriteTitle(const SpriteProgram& program, FieldWait wait)
    : BootPrefixRuntime({0}, facts), section(sectionFacts_, program) {
  facts.stepCallName = "sprite-step";
  facts.bootPrefixEntry = program.address(SpriteProgram::kBootPrefix);
  facts.frameUpdateEntry = program.address(SpriteProgram::kFrameUpdate);
  facts.frameDrawEntry = program.address(SpriteProgram::kFrameDraw);
  facts.frameDeltaClamp = 8;
  // 0 names no field wait.
  facts.fieldWaitAddress = wait == FieldWait::kNamed ? program.address(SpriteProgram::kUpdateWait) : 0;
  facts.fieldOwner = {"Sprites", 0, 0};
  facts.frameCut.sceneStateWord = kSceneWord;
  facts.frameCut.levelWord = kLevelWord;
  facts.bootFieldBound = 16;
  sectionFacts_.bodyGateWord = kBodyGateWord;
  sectionFacts_.gameStateWord = kSceneWord;
  // The one extra motion track follows the sprites' x word in the program's data.
  motion_.extras[0] = {"sprite x", program.address(SpriteProgram::kData) + SpriteProgram::kX, {}};
  motion_.extraCount = 1;
}

std::unique_ptr<zolte::Warp> SpriteTitle::createWarp() { return std::make_unique<IdleWarp>(); }

SpriteRun::SpriteRun(std::uint32_t waits) { admit(waits); }

SpriteRun::SpriteRun(std::uint32_t waits, FieldWait wait, psx::render::RenderDevice& device,
                     psx::input::HostInput& input)
    : runtime(program, wait), game(runtime, device, input, psx::config::Config{}) {
  admit(waits);
}

void SpriteRun::admit(std::uint32_t waits) {
  // Without an executable, or when admitting it fails, loaded stays false and nothing else is set
  // up.
  if (program.exe.empty()) return;
  loaded = runtime.admitExecutable(core, program.exe).loaded;
  if (!loaded) return;
  vsync.bind(game);
  shell.prepareProduct(game);
  game.mods().fps60 = true;
  psx::gpu::gp1Write(core, 0x08000001);                       // 320 pixels wide
  psx::gpu::gp1Write(core, 0x07000000 | 0x10 | 0x100 << 10);  // 240 lines
  psx::gpu::gp1Write(core, 0x05000000);                       // shown from the VRAM's corner
  // The knobs go into the guest's data before the driver initializes.
  setWord(SpriteProgram::kWaits, waits);
  setWord(SpriteProgram::kStep, 12);
  driver().initialize();
}

zolte::BootPrefixFrameDriver& SpriteRun::driver() {
  // The reference dynamic_cast throws std::bad_cast if the game's frame driver is of another kind.
  return dynamic_cast<zolte::BootPrefixFrameDriver&>(game.requireFrameDriver());
}

void SpriteRun::setWord(SpriteProgram::Word which, std::uint32_t value) {
  core.mem_w32(program.address(SpriteProgram::kData) + which, value, psx::cpu::ExecutableWriteSource::kMappedStore);
}

void SpriteRun::steps(int count) {
  // frame is incremented before each step, so the first step gets 1.
  for (int i = 0; i < count; ++i) shell.step(core, ++frame);
}

SpriteRun::LastTwo SpriteRun::lastTwo() {
  // Takes indices 1 and 2 of the presenter's sealed records as the earlier and later of the two
  // newest.
  const auto held = game.framePresenter().sealedRecords();
  return {held[1].record, held[2].record};
}

}  // namespace game_test
