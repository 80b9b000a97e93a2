#pragma once
#include <cstdint>
#include <string_view>

class Core;

// The first title's two object emitter routines, replaced natively: each
// walks the object draw list and emits every visible polygon.
namespace zolte1::actors {

struct ListPass;

struct EmitterPass {
  std::uint32_t pc = 0;
  std::string_view name;
  const ListPass* list = nullptr;  // the list pass whose draw list this pass draws
  bool lit = false;
};

extern const EmitterPass kRegularEmitter;
extern const EmitterPass kLitEmitter;

// Installs both overrides and adds their depth-test marks.
void registerEmitterOverrides(Core& core);
// The pass body.
void emitList(Core& core, const EmitterPass& pass);

}  // namespace zolte1::actors
