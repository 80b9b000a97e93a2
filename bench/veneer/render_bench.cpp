// What a frame of the setup screen costs: after a change the view rewrites
// its rows and status, so that frame styles, lays out and builds the
// document's geometry again before drawing it; an idle screen draws nothing.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fstream>
#include <map>
#include <sstream>
#include <type_traits>
#include <vector>

#include "bench/veneer/bench_input.h"
#include "veneer/font/freetype_font_engine.h"
#include "veneer/software/software_renderer.h"
#include "veneer/veneer.h"

namespace {

// Keeps compiled geometry as a GPU interface would keep its buffers, and
// draws nothing: what is left is the engine's own cost.
class KeepingRenderer final : public veneer::RenderInterface {
 public:
  veneer::CompiledGeometryHandle compileGeometry(std::span<const veneer::Vertex> vertices,
                                                 std::span<const int> indices) override {
    geometries_[next_] = {{vertices.begin(), vertices.end()}, {indices.begin(), indices.end()}};
    return next_++;
  }
  void renderGeometry(veneer::CompiledGeometryHandle geometry, veneer::Vector2f, veneer::TextureHandle) override {
    draws_ += geometries_.count(geometry);
  }
  void releaseGeometry(veneer::CompiledGeometryHandle geometry) override { geometries_.erase(geometry); }
  veneer::TextureHandle loadTexture(veneer::Vector2i& dimensions, const std::string&) override {
    dimensions = {};
    return 0;
  }
  veneer::TextureHandle generateTexture(std::span<const std::uint8_t>, veneer::Vector2i) override { return next_++; }
  void releaseTexture(veneer::TextureHandle) override {}
  void enableScissorRegion(bool) override {}
  void setScissorRegion(veneer::Rectanglei) override {}
  std::size_t draws() const { return draws_; }

 private:
  struct Geometry {
    std::vector<veneer::Vertex> vertices;
    std::vector<int> indices;
  };
  std::map<std::uintptr_t, Geometry> geometries_;
  std::uintptr_t next_ = 1;
  std::size_t draws_ = 0;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in || text.str().empty()) veneer_bench::failForMissingInput(fmt::format("cannot read '{}'", path));
  return text.str();
}

// The setup screen at the view's default size with the fonts the test
// scenes use, filled as the first-run disc chooser fills it.
template <typename Renderer>
struct SetupScreen {
  explicit SetupScreen(Renderer& renderer) : engine({.fontEngine = &fonts, .render = &renderer}) {
    for (const auto& [path, weight] : {std::pair{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", veneer::FontWeight::Normal},
                                       std::pair{"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", veneer::FontWeight::Bold}}) {
      const std::string text = readFile(path);
      bytes.emplace_back(reinterpret_cast<const std::byte*>(text.data()), reinterpret_cast<const std::byte*>(text.data()) + text.size());
      if (!fonts.loadFontFace(bytes.back(), 0, "setup", veneer::FontStyle::Normal, weight, true, error)) {
        veneer_bench::failForMissingInput(error);
      }
    }
    context = veneer_bench::required(engine.createContext("setup", {960, 540}, nullptr, error), error);
    document = veneer_bench::required(context->loadDocument(fmt::format("{}/setup.rml", SETUP_DOCUMENTS), error), error);
    document->show();
    set("title", "Choose your disc");
    set("message", "The game runs from your own disc image.");
    set("hint", "a .chd image, or one .zip archive");
    set("footer", "Nothing leaves this computer.");
  }

  void set(const char* id, std::string_view rml) {
    std::string error;
    document->getElementById(id)->setInnerRml(rml, error);
  }

  // What the view's refresh writes after a change.
  void refresh(int frame) {
    set("rows", fmt::format("<div class=\"row provided\"><span class=\"mark\"></span><span class=\"label\">Disc image "
                            "{}</span></div><div class=\"row\"><span class=\"mark\"></span><span class=\"label\">"
                            "Memory card</span></div>",
                            frame % 2));
    set("status", "Still needed: card.mcd");
  }

  std::string error;
  std::vector<std::vector<std::byte>> bytes;
  veneer::font::FreeTypeFontEngine fonts;
  veneer::Engine engine;
  veneer::Context* context = nullptr;
  veneer::ElementDocument* document = nullptr;
};

// Frames of the setup screen; `refresh` rewrites it first as the view does
// after a change.
template <typename Renderer>
void runFrames(benchmark::State& state, Renderer& renderer, bool refresh) {
  SetupScreen screen(renderer);
  screen.refresh(0);
  int frame = 0;
  for (auto _ : state) {
    if (refresh) screen.refresh(frame++);
    screen.context->update();
    if constexpr (std::is_same_v<Renderer, veneer::software::SoftwareRenderer>) renderer.clear({0, 0, 0, 255});
    screen.context->render();
  }
}

void BM_SetupFrame(benchmark::State& state) {
  KeepingRenderer renderer;
  runFrames(state, renderer, true);
  state.counters["draws/frame"] =
      benchmark::Counter(static_cast<double>(renderer.draws()) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_SetupFrame)->Unit(benchmark::kMicrosecond);

// Nothing changed since the last frame: the compiled geometry is drawn again.
void BM_SetupFrameUnchanged(benchmark::State& state) {
  KeepingRenderer renderer;
  runFrames(state, renderer, false);
}
BENCHMARK(BM_SetupFrameUnchanged)->Unit(benchmark::kMicrosecond);

// Every pixel drawn by the software renderer, as the setup screen's
// offscreen capture would.
void BM_SetupFrameSoftware(benchmark::State& state) {
  veneer::software::SoftwareRenderer renderer({960, 540});
  runFrames(state, renderer, true);
}
BENCHMARK(BM_SetupFrameSoftware)->Unit(benchmark::kMicrosecond);

}  // namespace
