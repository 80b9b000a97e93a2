#pragma once
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veneer/debugger.h"
#include "veneer/font_engine_interface.h"
#include "veneer/types.h"

namespace veneer {

class Context;
class FileInterface;
class RenderInterface;
class SystemInterface;

// The host's side of the engine, all borrowed: they must outlive it. A null
// system or file interface is served by a built-in one (a steady clock; the
// disk); without a font engine no font loads, without a render interface a
// context draws nothing.
struct EngineInterfaces {
  SystemInterface* system = nullptr;
  FileInterface* files = nullptr;
  FontEngineInterface* fontEngine = nullptr;
  RenderInterface* render = nullptr;
};

// One running instance of the engine: its interfaces and its contexts.
// Several may live at once; each keeps its own state.
class Engine {
 public:
  explicit Engine(const EngineInterfaces& interfaces = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // A context with a name no other context of this engine has. `render`
  // null means the engine's render interface.
  Context* createContext(std::string_view name, Vector2i dimensions, RenderInterface* render, std::string& error);
  Context* context(std::string_view name) const;
  // Destroys the context and its documents; false when no context has the name.
  bool removeContext(std::string_view name);
  int numContexts() const { return static_cast<int>(contexts_.size()); }

  bool loadFontFace(const std::string& path, int faceIndex, bool fallbackFace, FontWeight weight,
                    std::string& error);
  bool loadFontFace(std::span<const std::byte> data, int faceIndex, const std::string& family, FontStyle style,
                    FontWeight weight, bool fallbackFace, std::string& error);

  SystemInterface& system() const { return *system_; }
  FileInterface& files() const { return *files_; }
  FontEngineInterface* fontEngine() const { return fontEngine_; }
  RenderInterface* renderInterface() const { return render_; }
  Debugger& debugger() { return debugger_; }

 private:
  std::unique_ptr<SystemInterface> ownSystem_;
  std::unique_ptr<FileInterface> ownFiles_;
  SystemInterface* system_;
  FileInterface* files_;
  FontEngineInterface* fontEngine_;
  RenderInterface* render_;
  std::vector<std::unique_ptr<Context>> contexts_;
  Debugger debugger_;
};

}  // namespace veneer
