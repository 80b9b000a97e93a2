/*
 * Builds and runs a title's debug commands. Verbs live once in verbs_, and sections refer to verbs
 * and readouts by index. run looks up word 0, then parses each following word by its parameter's
 * kind and checks it against that parameter's bounds. It fills the DebugCall slots, then asks the
 * verb's refusal and finally calls its handler. Name lists are fetched through DebugNames
 * callbacks on every parse. The warp verb walks a lazily loaded tree of places along a
 * '/'-separated path and calls the chosen place's arrival.
 */
#include "runtime/psx/game/title_debug_menu.h"

#include <cctype>
#include <cstdlib>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "quorin/log.h"
#include "runtime/psx/config/number_text.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/debug/command_args.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/host/title_identity.h"

namespace psx::game {

namespace {

// Both lambdas copy the span itself, so only the list's storage must outlive the names. An index
// out of range, or a null entry in a pointer list, yields empty text.
template <typename Name>
DebugNames namesOver(std::span<const Name> list) {
  return {[list](Core&) { return static_cast<std::int32_t>(list.size()); },
          [list](Core&, std::int32_t index) -> std::string {
            if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return {};
            const Name name = list[static_cast<std::size_t>(index)];
            if constexpr (std::is_pointer_v<Name>) {
              if (name == nullptr) return {};
            }
            return std::string(name);
          }};
}

// Named and word kinds pass bounds 0,0 here because bounds() derives theirs from the name count.
DebugParam makeParam(std::string name, DebugParamKind kind, std::int64_t lower, std::int64_t upper,
                     DebugNames names = {}) {
  DebugParam param;
  param.name = std::move(name);
  param.kind = kind;
  param.lower = lower;
  param.upper = upper;
  param.names = std::move(names);
  return param;
}

// Without a count callback there are no names, so lookups fail.
std::int32_t nameCount(Core& core, const DebugParam& param) { return param.names.count ? param.names.count(core) : 0; }

// Linear and case-sensitive; the first match wins, and its index is the value the handler
// receives.
std::optional<std::int64_t> lookUpName(Core& core, const DebugParam& param, std::string_view word) {
  const std::int32_t count = nameCount(core, param);
  for (std::int32_t i = 0; i < count; ++i) {
    if (param.names.name(core, i) == word) return i;
  }
  return std::nullopt;
}

// Text for refusal replies: a named parameter with three names prints 0..2, and a word parameter
// prints its names joined by '|'.
std::string rangeText(Core& core, const DebugParam& param) {
  switch (param.kind) {
    case DebugParamKind::kHex:
      return fmt::format("0x{:X}..0x{:X}", param.lower, param.upper);
    case DebugParamKind::kText:
      return "text";
    case DebugParamKind::kWord: {
      std::string names;
      const std::int32_t count = nameCount(core, param);
      for (std::int32_t i = 0; i < count; ++i) {
        if (i > 0) names += '|';
        names += param.names.name(core, i);
      }
      return names;
    }
    case DebugParamKind::kNamed:
      return fmt::format("0..{}", std::int64_t{nameCount(core, param)} - 1);
    case DebugParamKind::kInteger:
      break;
  }
  return fmt::format("{}..{}", param.lower, param.upper);
}

std::optional<std::int64_t> parseWord(Core& core, const DebugParam& param, std::string_view word) {
  switch (param.kind) {
    case DebugParamKind::kInteger:
      return psx::config::parseSigned(word, 10);
    case DebugParamKind::kHex: {
      const auto value = psx::config::parseUnsigned64(word, 16);
      // Above every signed bound: the range check refuses it.
      if (value && *value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::numeric_limits<std::int64_t>::max();
      }
      if (value) return static_cast<std::int64_t>(*value);
      return std::nullopt;
    }
    // A decimal word is taken as an index and never looked up. With names "red" and "blue", both
    // "1" and "blue" give 1.
    case DebugParamKind::kNamed:
      if (auto index = psx::config::parseSigned(word, 10)) return index;
      return lookUpName(core, param, word);
    case DebugParamKind::kWord:
      return lookUpName(core, param, word);
    // No numeric value; run keeps the word itself in the slot's text.
    case DebugParamKind::kText:
      return 0;
  }
  return std::nullopt;
}

// Named and word values are indices, so the range is 0 to count-1. With no names the upper bound
// is -1, so every value is refused.
std::pair<std::int64_t, std::int64_t> bounds(Core& core, const DebugParam& param) {
  if (param.kind == DebugParamKind::kNamed || param.kind == DebugParamKind::kWord) {
    return {0, std::int64_t{nameCount(core, param)} - 1};
  }
  return {param.lower, param.upper};
}

constexpr std::string_view kTrimmed = "\t \"'";

// Strips tabs, spaces and both quote marks from each end, so "\"Town\"" becomes Town; text made
// only of these becomes empty.
std::string_view trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kTrimmed);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kTrimmed) - first + 1);
}

// tolower takes the char as unsigned char, because a negative char other than EOF is undefined for
// it.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// A segment that parses as decimal is used only as a position, so a place named "2" can be reached
// only by its index.
std::optional<std::size_t> findPlace(std::span<const WarpPlace> places, std::string_view segment) {
  if (const auto index = psx::config::parseSigned(segment, 10)) {
    if (*index < 0 || static_cast<std::uint64_t>(*index) >= places.size()) return std::nullopt;
    return static_cast<std::size_t>(*index);
  }
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (equalIgnoringCase(places[i].name, segment)) return i;
  }
  return std::nullopt;
}

// One line such as "0 A | 1 B", used in refusal replies.
std::string childList(std::span<const WarpPlace> places) {
  std::string list;
  for (std::size_t i = 0; i < places.size(); ++i) {
    list += fmt::format("{}{} {}", i == 0 ? "" : " | ", i, places[i].name);
  }
  return list;
}

// Recurses through children, indenting each depth by two more spaces.
void appendTree(std::string& out, std::span<const WarpPlace> places, const std::string& indent) {
  for (std::size_t i = 0; i < places.size(); ++i) {
    out += fmt::format("\n{}{} {}", indent, i, places[i].name);
    appendTree(out, places[i].children, indent + "  ");
  }
}

}  // namespace

DebugNames DebugNames::of(std::span<const char* const> list) { return namesOver(list); }
DebugNames DebugNames::of(std::span<const std::string_view> list) { return namesOver(list); }

DebugParam DebugParam::integer(std::string name, std::int64_t lower, std::int64_t upper) {
  return makeParam(std::move(name), DebugParamKind::kInteger, lower, upper);
}
DebugParam DebugParam::hex(std::string name, std::int64_t lower, std::int64_t upper) {
  return makeParam(std::move(name), DebugParamKind::kHex, lower, upper);
}
DebugParam DebugParam::named(std::string name, DebugNames names) {
  return makeParam(std::move(name), DebugParamKind::kNamed, 0, 0, std::move(names));
}
DebugParam DebugParam::word(std::string name, DebugNames names) {
  return makeParam(std::move(name), DebugParamKind::kWord, 0, 0, std::move(names));
}
DebugParam DebugParam::text(std::string name) { return makeParam(std::move(name), DebugParamKind::kText, 0, 0); }

DebugParam DebugParam::orAbsent() const {
  DebugParam copy = *this;
  copy.optional = true;
  return copy;
}

TitleDebugMenu::TitleDebugMenu() = default;
TitleDebugMenu::~TitleDebugMenu() = default;

void TitleDebugMenu::section(std::string name) { sections_.push_back(Section{std::move(name), {}, {}}); }

// Lets verb() and readout() be called before any section() without losing the entry.
TitleDebugMenu::Section& TitleDebugMenu::current() {
  if (sections_.empty()) section("Debug");
  return sections_.back();
}

// DebugCall has exactly kMaxDebugParams slots and run writes call.slots[i] for each parameter, so
// a longer list is stopped here when the menu is built.
std::size_t TitleDebugMenu::append(DebugVerb verb) {
  if (verb.params.size() > kMaxDebugParams) {
    quorin::error("debug-menu", "verb {} declares {} parameters; at most {}", verb.name, verb.params.size(),
                  kMaxDebugParams);
    std::abort();
  }
  verbs_.push_back(std::move(verb));
  return verbs_.size() - 1;
}

void TitleDebugMenu::verb(DebugVerb verb) {
  const std::size_t index = append(std::move(verb));
  current().verbs.push_back(index);
}

// Reachable by name through run, but listed in no section.
std::size_t TitleDebugMenu::add(DebugVerb verb) { return append(std::move(verb)); }

void TitleDebugMenu::readout(std::string name, std::function<std::string(Core&)> read) {
  readouts_.push_back(DebugReadout{std::move(name), std::move(read)});
  current().readouts.push_back(readouts_.size() - 1);
}

void TitleDebugMenu::screen(ScreenKey key, ScreenRoute route) {
  screenKey_ = std::move(key);
  screenRoute_ = std::move(route);
}

// The handler captures this; that holds because the menu can be neither copied nor moved. With the
// path left off, the slot text is empty and warpTo lists the places.
void TitleDebugMenu::warp(WarpCatalogue catalogue) {
  catalogue_ = std::move(catalogue);
  DebugVerb verb;
  verb.name = "warp";
  verb.about = "Go to a place: names or numbers joined by '/', '?' lists";
  verb.params.push_back(DebugParam::text("path").orAbsent());
  verb.handler = [this](DebugCall& call) { call.reply = warpTo(call.core, call.slots[0].text); };
  add(std::move(verb));
}

void TitleDebugMenu::aboutLine(std::string line) { aboutLines_.push_back(std::move(line)); }

// Example: a verb "warp" with an optional text "path" gives "warp [path]".
std::string TitleDebugMenu::usage(const DebugVerb& verb) {
  std::string line = verb.name;
  for (const DebugParam& param : verb.params) {
    line += param.optional ? fmt::format(" [{}]", param.name) : fmt::format(" <{}>", param.name);
  }
  return line;
}

const DebugVerb* TitleDebugMenu::find(std::string_view name) const {
  for (const DebugVerb& candidate : verbs_) {
    if (candidate.name == name) return &candidate;
  }
  return nullptr;
}

bool TitleDebugMenu::namesOwnVerb(std::string_view name) const { return find(name) != nullptr; }

bool TitleDebugMenu::run(Core& core, const psx::debug::CommandArgs& args, std::string& reply) {
  const DebugVerb* found = find(args.word(0));
  if (found == nullptr) return false;
  const DebugVerb& verb = *found;

  // Word 0 is the verb, so it is not counted as an argument.
  const std::size_t given = args.count() == 0 ? 0 : args.count() - 1;
  // A trailing text parameter swallows the rest of the line, so extra words are allowed only then.
  const bool takesRest = !verb.params.empty() && verb.params.back().kind == DebugParamKind::kText;
  if (!takesRest && given > verb.params.size()) {
    reply = std::string(kUsagePrefix) + usage(verb);
    return true;
  }

  DebugCall call{core, {}, reply};
  for (std::size_t i = 0; i < verb.params.size(); ++i) {
    const DebugParam& param = verb.params[i];
    const std::string_view word = param.kind == DebugParamKind::kText ? args.rest(i + 1) : args.word(i + 1);
    // An empty word stops parsing: if the parameter is required the reply is usage; if optional,
    // this slot and every later slot stay absent.
    if (word.empty()) {
      if (!param.optional) {
        reply = std::string(kUsagePrefix) + usage(verb);
        return true;
      }
      break;
    }
    const std::optional<std::int64_t> value = parseWord(core, param, word);
    if (!value) {
      reply = fmt::format("refused: {} '{}' is not one of {}", param.name, word, rangeText(core, param));
      return true;
    }
    // Named and word bounds are recomputed from the current name count on every call.
    const auto [lower, upper] = bounds(core, param);
    if (*value < lower || *value > upper) {
      reply = fmt::format("refused: {} {} is out of range ({})", param.name, word, rangeText(core, param));
      return true;
    }
    call.slots[i] = DebugCall::Slot{*value, true, std::string(word)};
  }

  // Runs after the arguments are checked, so a bad argument is reported before a refusal.
  if (verb.refusal) {
    if (std::string refused = verb.refusal(core); !refused.empty()) {
      reply = std::string(kRefusalPrefix) + refused;
      return true;
    }
  }
  verb.handler(call);
  while (!reply.empty() && reply.back() == '\n') reply.pop_back();
  return true;
}

// Because an empty places_ means not loaded, a loader that returned nothing is called again on the
// next use.
std::span<const WarpPlace> TitleDebugMenu::warpPlaces(Core& core) {
  if (places_.empty() && catalogue_.places) places_ = catalogue_.places(core);
  return places_;
}

// Falls back to "place" when the catalogue names fewer depths than the tree has.
std::string TitleDebugMenu::label(std::size_t depth) const {
  return depth < catalogue_.labels.size() ? catalogue_.labels[depth] : "place";
}

// Example: for "1/0", segment "1" picks places[1], appends its name to trail, descends into its
// children and sets depth to 1. Then "0" picks that place's first child; with the path used up,
// that child's arrival runs.
std::string TitleDebugMenu::warpTo(Core& core, std::string_view path) {
  if (!catalogue_.places) return "refused: there are no warp places";
  if (warpPlaces(core).empty()) return "refused: the warp places are not loaded yet";

  std::span<const WarpPlace> list = places_;
  std::size_t depth = 0;
  const WarpPlace* chosen = nullptr;
  std::string trail;
  std::string_view remaining = trim(path);
  const auto listing = [&] {
    std::string out = trail.empty() ? "places:" : trail + ":";
    appendTree(out, list, "  ");
    return out;
  };

  while (true) {
    // A "?" anywhere, or an empty path before anything is chosen, lists the tree below the current
    // level.
    if (remaining == "?" || (remaining.empty() && chosen == nullptr)) return listing();
    if (remaining.empty()) {
      // A place without an arrival only groups its children, so the reply names them.
      if (!chosen->arrive) {
        return fmt::format("refused: {} is not an arrival; pick its {}, one of: {}", trail, label(depth),
                           childList(chosen->children));
      }
      // Checked only when arriving, not when listing.
      if (catalogue_.available) {
        if (std::string refused = catalogue_.available(core); !refused.empty()) return "refused: " + refused;
      }
      std::string reply = chosen->arrive(core);
      quorin::info("warp", "{}: {}", trail, reply);
      return reply;
    }
    const std::size_t slash = remaining.find('/');
    const std::string_view segment = trim(remaining.substr(0, slash));
    // With no more slashes, the path is used up after this segment.
    remaining = slash == std::string_view::npos ? std::string_view{} : trim(remaining.substr(slash + 1));
    if (segment == "?") return listing();

    const std::optional<std::size_t> index = findPlace(list, segment);
    if (!index) {
      return fmt::format("refused: no {} '{}'{}; one of: {}", label(depth), segment,
                         trail.empty() ? std::string{} : " in " + trail, childList(list));
    }
    chosen = &list[*index];
    if (!trail.empty()) trail += '/';
    trail += chosen->name;
    list = chosen->children;
    ++depth;
  }
}

// The name argument is not used; the title slug is used as the image name.
std::optional<DecompImage> TitleDebugMenu::decompImage(Core& core, std::string_view, bool allowed) {
  const Game* game = core.game;
  if (!allowed || game == nullptr || game->title == nullptr || game->executablePath.empty()) {
    return std::nullopt;
  }
  return DecompImage{std::string(game->title->slug), game->executablePath};
}

}  // namespace psx::game
