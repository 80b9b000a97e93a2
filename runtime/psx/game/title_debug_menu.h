#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class Core;
namespace psx::debug {
class CommandArgs;
}

namespace psx::game {

inline constexpr std::size_t kMaxDebugParams = 4;

// The names a parameter accepts, asked of the machine when a line is parsed:
// a title's names may live in guest memory.
struct DebugNames {
  std::function<std::int32_t(Core&)> count;
  // The empty text outside the list.
  std::function<std::string(Core&, std::int32_t)> name;

  // The lists must outlive the names (constant tables do).
  static DebugNames of(std::span<const char* const> list);
  static DebugNames of(std::span<const std::string_view> list);
};

enum class DebugParamKind : std::uint8_t { kInteger = 0, kHex = 1, kNamed = 2, kWord = 3, kText = 4 };

struct DebugParam {
  std::string name;
  DebugParamKind kind = DebugParamKind::kInteger;
  // Inclusive; used by the integer and hex kinds.
  std::int64_t lower = 0;
  std::int64_t upper = 0;
  DebugNames names;
  // May be left off the end of the line.
  bool optional = false;

  static DebugParam integer(std::string name, std::int64_t lower, std::int64_t upper);
  static DebugParam hex(std::string name, std::int64_t lower, std::int64_t upper);
  // A decimal index, else one of the names.
  static DebugParam named(std::string name, DebugNames names);
  // One of the names only.
  static DebugParam word(std::string name, DebugNames names);
  // The rest of the line.
  static DebugParam text(std::string name);
  DebugParam orAbsent() const;
};

// What a handler receives. A slot of a parameter left off keeps value 0,
// present false and an empty text.
struct DebugCall {
  struct Slot {
    std::int64_t value = 0;
    bool present = false;
    std::string text;
  };
  Core& core;
  std::array<Slot, kMaxDebugParams> slots;
  std::string& reply;
};

struct DebugVerb {
  std::string name;
  std::string about;
  std::vector<DebugParam> params;
  std::function<void(DebugCall&)> handler;
  // A non-empty text refuses the command before the handler runs.
  std::function<std::string(Core&)> refusal;
  // Shown as a row of the overlay's debug pane; otherwise a command line only.
  bool listed = false;
};

struct DebugReadout {
  std::string name;
  std::function<std::string(Core&)> read;
};

// A place with an arrival action is an arrival; any place may have children.
struct WarpPlace {
  std::string name;
  std::vector<WarpPlace> children;
  std::function<std::string(Core&)> arrive;
};

struct WarpCatalogue {
  // One per depth of the tree; depth 0 names the top-level places.
  std::vector<std::string> labels;
  std::function<std::vector<WarpPlace>(Core&)> places;
  // Empty text: warps are possible now.
  std::function<std::string(Core&)> available;
};

struct DecompImage {
  std::string name;
  std::string path;
};

// The debug commands a title offers: verbs with typed parameters grouped in
// sections, live readouts, a tree of warp places read from guest memory on
// first use, and the two screen functions. It owns no guest state: every
// handler, readout and loader is handed the machine when called. Built once
// by its runtime; afterwards only the warp-places cache changes.
class TitleDebugMenu {
 public:
  using ScreenKey = std::function<std::uint64_t(Core&)>;
  using ScreenRoute = std::function<std::string(Core&, std::uint64_t)>;

  struct Section {
    std::string name;
    std::vector<std::size_t> verbs;
    std::vector<std::size_t> readouts;
  };

  TitleDebugMenu();
  virtual ~TitleDebugMenu();
  TitleDebugMenu(const TitleDebugMenu&) = delete;
  TitleDebugMenu& operator=(const TitleDebugMenu&) = delete;

  // The image an external analysis tool is pointed at: the title's
  // executable, when the run has a title and the caller allows it.
  virtual std::optional<DecompImage> decompImage(Core& core, std::string_view name, bool allowed);

  // Appends a section and makes it current; equal names are not merged.
  void section(std::string name);
  // The last section, made as "Debug" when there is none.
  Section& current();
  // Into the current section.
  void verb(DebugVerb verb);
  // In no section; answers its index.
  std::size_t add(DebugVerb verb);
  void readout(std::string name, std::function<std::string(Core&)> read);
  void screen(ScreenKey key, ScreenRoute route);
  // Takes the catalogue and registers the "warp" verb, in no section.
  void warp(WarpCatalogue catalogue);
  void aboutLine(std::string line);
  // A "Sound Test" section over the machine's own SPU: key a voice on again,
  // key every voice off, and readouts of the voices sounding, the last
  // field's mix and the CD audio stream.
  void soundTest();

  // How a reply that turns the line down begins: its arguments do not fit
  // the verb, or the verb (or its handler) cannot do it now.
  static constexpr std::string_view kUsagePrefix = "usage: ";
  static constexpr std::string_view kRefusalPrefix = "refused: ";

  // False, reply untouched, when word 0 names no verb; otherwise true with
  // the reply set.
  bool run(Core& core, const psx::debug::CommandArgs& args, std::string& reply);
  // Whether run would take a line whose word 0 is this name.
  bool namesOwnVerb(std::string_view name) const;
  static std::string usage(const DebugVerb& verb);
  // Loads the tree on first use; a loader that finds nothing is asked again.
  // A catalogue without a loader has no places.
  std::span<const WarpPlace> warpPlaces(Core& core);
  std::string warpTo(Core& core, std::string_view path);

  const std::vector<DebugVerb>& verbs() const { return verbs_; }
  const std::vector<DebugReadout>& readouts() const { return readouts_; }
  const std::vector<Section>& sections() const { return sections_; }
  const std::vector<std::string>& aboutLines() const { return aboutLines_; }
  const std::vector<std::string>& warpLabels() const { return catalogue_.labels; }
  const std::function<std::string(Core&)>& warpAvailable() const { return catalogue_.available; }
  // Empty until set.
  const ScreenKey& screenKey() const { return screenKey_; }
  const ScreenRoute& screenRoute() const { return screenRoute_; }

 private:
  std::size_t append(DebugVerb verb);
  const DebugVerb* find(std::string_view name) const;
  std::string label(std::size_t depth) const;

  std::vector<DebugVerb> verbs_;
  std::vector<DebugReadout> readouts_;
  std::vector<Section> sections_;
  std::vector<std::string> aboutLines_;
  WarpCatalogue catalogue_;
  std::vector<WarpPlace> places_;
  ScreenKey screenKey_;
  ScreenRoute screenRoute_;
};

}  // namespace psx::game
