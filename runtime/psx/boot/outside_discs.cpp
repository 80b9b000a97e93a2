/*
 * Lets titles whose executable under root is missing get it from disc images named outside the
 * setup window. takeOutsideDiscs gathers routes in a fixed order: each missing title's variable,
 * CORVANE_DISC, each missing title's remembered path, then up to 16 image files from the working
 * directory. Each distinct absolute path is judged once with identifyDisc, and an identified
 * disc's executable is written for its title through storeExecutable. The first route to supply a
 * title wins, as later discs of a title no longer missing are passed over. Unidentified images are
 * logged and returned, less those owned by a title that got its disc another way.
 */
#include "runtime/psx/boot/outside_discs.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <system_error>

#include "quorin/log.h"
#include "quorin/text.h"
#include "runtime/psx/boot/provisioning.h"
#include "runtime/psx/boot/saved_disc.h"
#include "runtime/psx/catalog/executable_selection.h"
#include "runtime/psx/config/launch_setting.h"
#include "runtime/psx/host/title_identity.h"

namespace psx::host {
namespace {

namespace fs = std::filesystem;

// Image files in the working directory looked at, in name order: a
// directory of many is not searched through.
constexpr std::size_t kMaxDropIns = 16;
// What a player drops in: CHD images, and the images to be told about.
constexpr std::array<std::string_view, 3> kDropInExtensions = {".chd", ".cue", ".iso"};

// origin is the wording shown to the player; owner is the title whose own variable or memory named
// it, or null when the route serves all titles.
struct Route {
  std::string origin;
  fs::path path;
  const TitleIdentity* owner;
};

// A title without a variable name, or a variable with no launch value, adds nothing; otherwise
// only the first value returned is used.
void addVariable(std::vector<Route>& routes, const char* name, const TitleIdentity* owner) {
  if (name == nullptr) return;
  const std::vector<psx::config::LaunchValue> values = psx::config::launch_values({name});
  if (values.empty()) return;
  routes.push_back({psx::config::origin(values.front()), values.front().value, owner});
}

std::vector<fs::path> dropIns() {
  std::vector<fs::path> found;
  std::error_code ec;
  // Iteration stops at the first directory error and keeps what was found so far, without
  // reporting it.
  for (fs::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
    // Lowercased, so .CHD or .Cue match as well.
    const std::string extension = quorin::text::ascii_lower(it->path().extension().string());
    if (std::find(kDropInExtensions.begin(), kDropInExtensions.end(), extension) == kDropInExtensions.end()) continue;
    std::error_code kind;
    if (it->is_regular_file(kind)) found.push_back(it->path());
  }
  // Sorting before truncating keeps the first 16 by name, the same ones each run.
  std::sort(found.begin(), found.end());
  if (found.size() > kMaxDropIns) found.resize(kMaxDropIns);
  return found;
}

bool present(const TitleIdentity& title, const fs::path& root) {
  // Present means the default executable under root passes selection against this title alone.
  return selectExecutableFile(title.defaultExecutable(root), std::span(&title, 1)).status ==
         SelectionStatus::kSelected;
}

}  // namespace

std::vector<OutsideDisc> takeOutsideDiscs(std::span<const TitleIdentity> titles, const fs::path& root,
                                          const fs::path& judged) {
  std::vector<bool> missing(titles.size());
  for (std::size_t index = 0; index < titles.size(); ++index) missing[index] = !present(titles[index], root);
  // With every title present, no variable, memory or directory is looked at.
  if (std::none_of(missing.begin(), missing.end(), [](bool m) { return m; })) return {};

  std::vector<Route> routes;
  for (std::size_t index = 0; index < titles.size(); ++index) {
    if (missing[index]) addVariable(routes, titles[index].discEnvVar, &titles[index]);
  }
  addVariable(routes, "CORVANE_DISC", nullptr);
  for (std::size_t index = 0; index < titles.size(); ++index) {
    if (!missing[index]) continue;
    if (const std::optional<std::string> saved = SavedDisc(titles[index]).usablePath()) {
      routes.push_back({fmt::format("the disc remembered for {}", titles[index].displayTitle), *saved, &titles[index]});
    }
  }
  for (const fs::path& path : dropIns()) routes.push_back({"the working directory", path, nullptr});

  // owner always points into titles, so the pointer difference is its index.
  const auto indexOf = [&](const TitleIdentity* title) { return static_cast<std::size_t>(title - titles.data()); };
  std::vector<OutsideDisc> refused;
  std::set<fs::path> seen;
  if (!judged.empty()) seen.insert(absolutePath(judged));
  for (const Route& route : routes) {
    const fs::path path = absolutePath(route.path);
    // A path named by several routes is judged once, under the first route's origin and owner.
    if (!seen.insert(path).second) continue;
    DiscVerdict verdict = identifyDisc(path, titles);
    if (!verdict.identified()) {
      refused.push_back({route.origin, path, std::move(verdict), route.owner});
      continue;
    }
    const TitleIdentity& title = *verdict.title;
    // A disc whose title is present, or was supplied by an earlier route, is passed over without a
    // word.
    if (!missing[verdict.index]) continue;
    if (storeExecutable(title, title.defaultExecutable(root), verdict.bytes, path.string()) ==
        ProvisionOutcome::kMissing) {
      // A failed write leaves the title missing, so a later route may still supply it.
      continue;
    }
    missing[verdict.index] = false;
    quorin::info("disc", "{} names {}'s disc: {}", route.origin, title.displayTitle, path.string());
    // The title's own variable or memory finds it again; any other way may not.
    if (route.owner != &title) SavedDisc(title).save(path.string());
  }
  // A title that got its disc another way does not need its own refused.
  std::erase_if(refused, [&](const OutsideDisc& disc) { return disc.owner && !missing[indexOf(disc.owner)]; });
  // Each refusal left is logged here as well as returned.
  for (const OutsideDisc& disc : refused) quorin::warn("disc", "{} ({})", describeRefusal(disc), disc.verdict.detail);
  return refused;
}

std::string describeRefusal(const OutsideDisc& disc) { return fmt::format("From {}: {}", disc.origin, disc.verdict.reason); }

}  // namespace psx::host
