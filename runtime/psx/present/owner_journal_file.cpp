/*
 * Turns owner journal rows into JSON lines and writes them to one file per title and run.
 * ownerRowJson builds one flat object per row from the row's finding, its writer fields, the image
 * catalog's name for its image and the journal's screen list. It calls ownerDecompCommand for the
 * analysis tool's command line, which is written as null when that is empty. ownerDecompCommand
 * returns empty as soon as the title, the image description or the debug menu's decomp image is
 * missing. OwnerJournal::path builds the file name from the owners directory knob, the title slug
 * and the run stamp. writeJsonl joins every row, each ending in a newline, and hands the text to
 * one Fs::writeFile call.
 */
#include "runtime/psx/present/owner_journal_file.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "quorin/text.h"
#include "runtime/psx/config/debug_knobs.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/image_catalog.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/game/title_debug_menu.h"
#include "runtime/psx/host/title_identity.h"
#include "runtime/psx/platform/fs.h"
#include "runtime/psx/present/owner_journal.h"

namespace psx::present {
namespace {

// The analysis tool is run from the repository's root, as the journal's
// paths are relative to the working directory.
constexpr std::string_view kDecompTool = "tools/decomp";
// The image name is appended straight after this prefix, so the trailing slash is what separates
// directory from name.
constexpr std::string_view kDecompOut = "env-assets/decomp/";

// Null when no game is loaded. Callers then write empty title and serial strings, or "selector" in
// the file name.
const psx::host::TitleIdentity* titleOf(Core& core) { return core.game != nullptr ? core.game->title : nullptr; }

// Bare when every byte is one a shell takes literally, else between single
// quotes, each quote inside closed, escaped and reopened.
std::string shellWord(std::string_view word) {
  // An empty word is never plain, so it comes out as '' and still stays one shell argument.
  const bool plain = !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                            "0123456789@%+=:,./_-") == std::string_view::npos;
  if (plain) return std::string(word);
  std::string quoted = "'";
  // Each quote closes the string, adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += '\'';
  return quoted;
}

// The quotes are part of the output so JSON keeps the value as hex text: 255 gives "0x000000FF".
std::string hex8(std::uint32_t value) { return fmt::format("\"0x{:08X}\"", value); }

}  // namespace

std::string ownerDecompCommand(Core& core, const OwnerRow& row) {
  const psx::host::TitleIdentity* title = titleOf(core);
  // With no title, or with neither a block pc nor a function, there is nothing to point the tool
  // at.
  if (title == nullptr || (row.blockPc == 0 && row.function == 0)) return {};
  const std::optional<psx::cpu::ImageDescription> description = core.imageCatalog().describe(row.image);
  if (!description) return {};
  // The boot image is the one whose first range starts at the title's text address with its
  // segment bits masked off: text at 0x80010000 matches a range beginning 0x00010000.
  const bool bootImage =
      !description->ranges.empty() && description->ranges.front().begin == (title->textAddress & 0x1FFFFFFFu);
  const std::optional<psx::game::DecompImage> image =
      core.runtime.debugMenu().decompImage(core, description->name, bootImage);
  if (!image) return {};
  std::string path = image->path;
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  // Made relative to the working directory, since the tool is run from there. If the working
  // directory can't be read, the path stays as the debug menu gave it.
  if (!ec) path = std::filesystem::path(image->path).lexically_proximate(here).string();
  std::string command = fmt::format("{} --image-name {} --image {}", kDecompTool, shellWord(image->name),
                                    shellWord(path));
  // With function 0x80012000 and block pc 0x80012040 both flags are added. If the block pc equals
  // the function or is 0, --function-at is left out.
  if (row.function != 0) command += fmt::format(" --target 0x{:08X}", row.function);
  if (row.blockPc != 0 && row.blockPc != row.function) command += fmt::format(" --function-at 0x{:08X}", row.blockPc);
  command += " --out " + shellWord(std::string(kDecompOut) + image->name);
  return command;
}

std::string ownerRowJson(Core& core, const OwnerJournal& journal, const OwnerRow& row) {
  using quorin::text::json_quote;
  const psx::host::TitleIdentity* title = titleOf(core);
  const OwnerFinding& f = row.finding;
  const std::optional<psx::cpu::ImageDescription> image = core.imageCatalog().describe(row.image);
  // Guards both screens() lookups below: an index past the list gives key 0 and an empty warp
  // name.
  const bool knownScreen = row.screen < journal.screens().size();
  const std::string decomp = ownerDecompCommand(core, row);
  std::string text = "{";
  text += "\"title\":" + json_quote(title != nullptr ? title->displayTitle : "");
  text += ",\"serial\":" + json_quote(title != nullptr ? title->serial : "");
  text += ",\"reason\":" + json_quote(ownerReasonName(f.reason));
  text += ",\"cause\":" + json_quote(heldCauseName(f.cause));
  text += ",\"writer_kind\":" + json_quote(writerKindName(row.kind));
  text += ",\"function\":" + hex8(row.function);
  text += ",\"block_pc\":" + hex8(row.blockPc);
  text += ",\"dispatched\":" + hex8(row.dispatched);
  text += ",\"image\":" + json_quote(image ? image->name : "");
  text += fmt::format(",\"image_generation\":{}", row.image.generation);
  text += ",\"entry\":" + hex8(f.entry);
  // A table of 0xFFFF, the value Group uses for a primitive with no slot, is written as -1.
  text += fmt::format(",\"ot_table\":{},\"ot_buckets\":[{},{}]", f.table == 0xFFFF ? -1 : f.table, f.bucketMin,
                      f.bucketMax);
  text += ",\"sample_packet\":" + hex8(f.samplePacket);
  text += fmt::format(",\"gp0_command\":\"0x{:02X}\"", f.gp0Command);
  text += fmt::format(
      ",\"intervals\":{},\"intervals_lost\":{},\"primitives_total\":{},\"primitives_max_per_interval\":{}",
      row.intervals, row.intervalsLost, row.primitivesTotal, row.primitivesMaxPerInterval);
  text += fmt::format(",\"fields\":[{},{}],\"presents\":[{},{}]", row.firstField, row.lastField, row.firstPresent,
                      row.lastPresent);
  text += fmt::format(",\"screen\":{},\"screen_key\":\"0x{:X}\"", row.screen,
                      knownScreen ? journal.screens()[row.screen].key : 0);
  text += ",\"warp\":" + json_quote(knownScreen ? journal.screens()[row.screen].name : "");
  // A row with no command gets JSON null rather than an empty string.
  text += ",\"decomp\":" + (decomp.empty() ? std::string("null") : json_quote(decomp));
  text += "}";
  return text;
}

std::string OwnerJournal::path(Core& core) const {
  const std::string directory = psx::config::owners_dir();
  // No configured directory means no journal: callers get an empty path.
  if (directory.empty()) return {};
  const psx::host::TitleIdentity* title = titleOf(core);
  // With directory d, slug s and run stamp 7 the path is d/s-7.jsonl.
  return fmt::format("{}/{}-{}.jsonl", directory, title != nullptr ? title->slug : "selector", runStamp_);
}

bool OwnerJournal::writeJsonl(Core& core, const std::string& path, std::string& error) const {
  std::string text;
  // The whole file is built in memory first, one line per row in stored order; an empty journal
  // gives an empty text.
  for (const OwnerRow& row : rows_) {
    text += ownerRowJson(core, *this, row);
    text += '\n';
  }
  // Replaced whole through a sibling file: a reader never sees half a journal.
  return Fs::writeFile(path, text.data(), text.size(), error);
}

}  // namespace psx::present
