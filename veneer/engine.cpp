/*
 * Runs one engine instance. It supplies built-in system and file interfaces wherever the host gave
 * none, owns contexts under unique names, and passes font loading on to the host's font engine. A
 * context gets the engine's render interface unless it is given its own.
 */
#include "veneer/engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "veneer/context.h"
#include "veneer/file_interface.h"
#include "veneer/system_interface.h"

namespace veneer {
namespace {

class SteadyClockSystem final : public SystemInterface {
 public:
  // Seconds since this object was created, read from a monotonic clock, so the value never goes
  // back when the wall clock is set.
  double elapsedTime() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

Engine::Engine(const EngineInterfaces& interfaces)
    : ownSystem_(interfaces.system ? nullptr : std::make_unique<SteadyClockSystem>()),
      ownFiles_(interfaces.files ? nullptr : std::make_unique<DiskFileInterface>()),
      system_(interfaces.system ? interfaces.system : ownSystem_.get()),
      files_(interfaces.files ? interfaces.files : ownFiles_.get()),
      fontEngine_(interfaces.fontEngine),
      render_(interfaces.render) {}

// Clearing here destroys the contexts before any other member. Without it, debugger_, declared
// last, would be destroyed before them.
Engine::~Engine() { contexts_.clear(); }

Context* Engine::createContext(std::string_view name, Vector2i dimensions, RenderInterface* render, std::string& error) {
  if (name.empty()) {
    error = "a context needs a name";
    return nullptr;
  }
  // Names are compared exactly, so a duplicate name is refused before anything is built.
  if (context(name)) {
    error = fmt::format("a context named '{}' exists already", name);
    return nullptr;
  }
  // When render is null the engine's own interface is used, and that may be null too.
  contexts_.push_back(std::make_unique<Context>(*this, std::string(name), dimensions, render ? render : render_));
  return contexts_.back().get();
}

Context* Engine::context(std::string_view name) const {
  for (const auto& held : contexts_) {
    if (held->name() == name) return held.get();
  }
  return nullptr;
}

bool Engine::removeContext(std::string_view name) {
  const auto found = std::find_if(contexts_.begin(), contexts_.end(), [&](const auto& held) { return held->name() == name; });
  if (found == contexts_.end()) return false;
  // Erasing destroys the context and, with it, its documents.
  contexts_.erase(found);
  return true;
}

bool Engine::loadFontFace(const std::string& path, int faceIndex, bool fallbackFace, FontWeight weight,
                          std::string& error) {
  // The font engine is optional, so a missing one fails here with a message and is never
  // dereferenced.
  if (!fontEngine_) {
    error = fmt::format("no font engine is installed to load '{}'", path);
    return false;
  }
  return fontEngine_->loadFontFace(path, faceIndex, fallbackFace, weight, error);
}

bool Engine::loadFontFace(std::span<const std::byte> data, int faceIndex, const std::string& family, FontStyle style,
                          FontWeight weight, bool fallbackFace, std::string& error) {
  if (!fontEngine_) {
    error = fmt::format("no font engine is installed to load the family '{}'", family);
    return false;
  }
  return fontEngine_->loadFontFace(data, faceIndex, family, style, weight, fallbackFace, error);
}

}  // namespace veneer
