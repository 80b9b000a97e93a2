#include "titles/zolte1/render/emitter_passes.h"

#include <optional>
#include <utility>

#include "game/render/guest_render_globals.h"
#include "game/render/presented_view.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/present/depth_test.h"
#include "runtime/psx/present/emit_memory.h"
#include "titles/zolte1/render/actor_emitter.h"
#include "titles/zolte1/render/list_build.h"
#include "titles/zolte1/render/lit_actor_emitter.h"

namespace zolte1::actors {
namespace {

constexpr std::uint32_t kSaveArea = 0x80077DD8;
// The first title's own 4:3 view: x 0 to 512, y 1 to 256 as packed words.
constexpr zolte::guest_terrain::ScreenBounds kRetailBounds{0, 512, 0x00010000, 0x01000000};

// Room for either emitter, constructed in place only when chosen; all calls
// go through the one in use, so the lit emitter's slots are reached.
class PassEmitter {
 public:
  PassEmitter(bool lit, Core& core, const psx::present::EmitMemory& emit,
              const zolte::guest_terrain::ScreenBounds& bounds) {
    if (lit) {
      inUse_ = &lit_.emplace(core, emit, bounds);
    } else {
      inUse_ = &regular_.emplace(core, emit, bounds);
    }
  }
  ActorEmitter* operator->() const { return inUse_; }

 private:
  std::optional<ActorEmitter> regular_;
  std::optional<LitActorEmitter> lit_;
  ActorEmitter* inUse_ = nullptr;
};

template <const EmitterPass& pass>
void emitterOverride(Core& core) {
  emitList(core, pass);
}

void mark(Core& core, std::uint32_t pc) {
  core.depthTest().markOnce({.pc = pc, .kind = 1, .value = 0.0f, .reserved = 0});
}

}  // namespace

constinit const EmitterPass kRegularEmitter{0x8001F798, "zolte1-actor-emitter", &kPrimaryListPass, false};
constinit const EmitterPass kLitEmitter{0x80020F34, "zolte1-lit-actor-emitter", &kSecondaryListPass, true};

void registerEmitterOverrides(Core& core) {
  psx::cpu::installNativeOverride(core, kRegularEmitter.pc, kRegularEmitter.name, emitterOverride<kRegularEmitter>,
                                  psx::cpu::NativeReturn::Value);
  psx::cpu::installNativeOverride(core, kLitEmitter.pc, kLitEmitter.name, emitterOverride<kLitEmitter>,
                                  psx::cpu::NativeReturn::Value);
  mark(core, kRegularEmitter.pc);
  mark(core, kLitEmitter.pc);
}

void emitList(Core& core, const EmitterPass& pass) {
  zolte::guest_render_globals::spillBorrowedRegisters(core, kSaveArea);
  const psx::present::EmitMemory emit{core};
  const zolte::guest_terrain::ScreenBounds bounds = zolte::presentedBounds(core, kRetailBounds);
  const PassEmitter emitter(pass.lit, core, emit, bounds);
  emitter->begin(core.gpr[3]);
  // The list ends at a record whose first word is 0; one that does not end
  // within the draw list's room is bad data, drawn up to the room's end.
  static bool longList = false;
  std::uint32_t a = emitter_memory::kDrawList;
  for (std::uint32_t drawn = 0; emit.mem_r32(a) != 0; ++drawn, a += emitter_memory::kDrawRecordBytes) {
    if (drawn == list_memory::kDrawRecords) {
      if (!std::exchange(longList, true)) {
        quorin::warn("render", "{}: the draw list does not end within its {} records; the rest is not drawn "
                     "(reported once)", pass.name, list_memory::kDrawRecords);
      }
      break;
    }
    emitter->draw(a);
  }
  emitter->end();
}

}  // namespace zolte1::actors
