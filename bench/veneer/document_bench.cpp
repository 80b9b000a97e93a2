// What a menu-sized document costs to read and style: the menu is loaded
// once per overlay and restyled whenever the player moves through it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "bench/veneer/bench_input.h"
#include "veneer/veneer.h"

namespace {

std::string readDocument(const char* name) {
  const std::string path = fmt::format("{}/{}", VENEER_DOCUMENTS, name);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  if (!in || text.str().empty()) veneer_bench::failForMissingInput(fmt::format("cannot read '{}'", path));
  return text.str();
}

// The menu's sheet and a menu of four panes with 500 elements in all (the
// body counted, text not): tabs, headings, rows of key and value, readouts
// and prompts.
std::string menuDocument() {
  constexpr int kElements = 500;
  int elements = 1 + 1 + 1 + 4 + 4 + 4 + 3;  // body, #menu, tab-bar, tabs, panes, headings, prompts
  std::vector<std::string> panes(4);
  for (int row = 0; elements < kElements; ++row) {
    std::string& pane = panes[static_cast<std::size_t>(row % 4)];
    if (row % 8 == 7 || kElements - elements < 3) {
      pane += fmt::format("<div class=\"readout\" id=\"debug_readout_{}\">speed: {}</div>", row, row);
      elements += 1;
    } else {
      pane += fmt::format(
          "<select-button adjust=\"debug:{}:0\"><key>Parameter &amp; {}</key><value>0x{:X}</value></select-button>",
          row, row, row * 17);
      elements += 3;
    }
  }
  std::string rml = "<rml><head><title>Menu</title><style>" + readDocument("menu.rcss") +
                    "</style></head><body><div id=\"menu\"><tab-bar>";
  for (int tab = 0; tab < 4; ++tab) rml += fmt::format("<tab>Tab {}</tab>", tab);
  rml += "</tab-bar>";
  for (const std::string& pane : panes) rml += "<pane><div class=\"section-heading\">Heading</div>" + pane + "</pane>";
  rml += "<div id=\"prompts\"><glyph button=\"x\"></glyph><span class=\"prompt\">Change</span></div></div></body></rml>";
  return rml;
}

struct Fixture {
  veneer::Engine engine;
  veneer::Context* context = nullptr;
  Fixture() {
    std::string error;
    context = veneer_bench::required(engine.createContext("bench", {1280, 720}, nullptr, error), error);
  }
};

int countElements(const veneer::Element& element) {
  int count = element.isText() ? 0 : 1;
  for (int i = 0; i < element.numChildren(); ++i) count += countElements(*element.child(i));
  return count;
}

void ParseAndStyleMenu(benchmark::State& state) {
  Fixture fixture;
  const std::string rml = menuDocument();
  std::string error;
  int elements = 0;
  for (auto _ : state) {
    veneer::ElementDocument* document =
        veneer_bench::required(fixture.context->loadDocumentFromMemory(rml, "menu.rml", error), error);
    document->updateStyle();
    state.PauseTiming();
    elements = countElements(*document);
    document->close();
    fixture.context->update();
    state.ResumeTiming();
  }
  state.counters["elements"] = elements;
  state.counters["bytes"] = static_cast<double>(rml.size());
}
BENCHMARK(ParseAndStyleMenu)->Unit(benchmark::kMicrosecond);

// A change at the top (a media query flipping) restyles every element.
void RestyleWholeMenu(benchmark::State& state) {
  Fixture fixture;
  std::string error;
  veneer::ElementDocument* document =
      veneer_bench::required(fixture.context->loadDocumentFromMemory(menuDocument(), "menu.rml", error), error);
  document->updateStyle();
  bool narrow = false;
  for (auto _ : state) {
    narrow = !narrow;
    fixture.context->setDimensions({narrow ? 700 : 1280, 720});
    document->updateStyle();
  }
}
BENCHMARK(RestyleWholeMenu)->Unit(benchmark::kMicrosecond);

// Moving the focus from row to row restyles two rows.
void MoveFocusAlongRows(benchmark::State& state) {
  Fixture fixture;
  std::string error;
  veneer::ElementDocument* document =
      veneer_bench::required(fixture.context->loadDocumentFromMemory(menuDocument(), "menu.rml", error), error);
  document->show(veneer::ModalFlag::None, veneer::FocusFlag::Auto);
  veneer::Element* pane = document->getElementsByTagName("pane")[0];
  pane->setPseudoClass(veneer::PseudoClass::Shown, true);
  const auto rows = pane->getElementsByTagName("select-button");
  std::size_t next = 0;
  for (auto _ : state) {
    rows[next]->focus(true);
    document->updateStyle();
    next = (next + 1) % rows.size();
  }
}
BENCHMARK(MoveFocusAlongRows)->Unit(benchmark::kMicrosecond);

}  // namespace
