/*
 * Finds the menu's asset directory and checks named files against it, counting what was asked for
 * and what was found. open fixes the root once; resolve and require build paths under it, require
 * records every miss, and report logs the totals and each miss.
 */
#include "runtime/ui/asset_set.h"

#include <filesystem>
#include <system_error>

#include "quorin/log.h"
#include "runtime/psx/config/host_knobs.h"
#include "runtime/psx/platform/fs.h"

namespace psx::ui {
namespace {

constexpr std::string_view kChannel = "rmlui";

// Relative when the asset directory knob is empty, so the result then depends on the working
// directory.
std::string candidate() {
  const std::string base = psx::config::asset_dir();
  return base.empty() ? std::string("assets/rml") : base + "/assets/rml";
}

// Against the working directory, dot segments folded and separators
// merged; as it stands when the working directory is unknown.
std::string absolute(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return path;
  // Example: cwd /work and "assets/rml" give /work/assets/rml; an absolute base stays as it is,
  // since joining an absolute path replaces the left side.
  return (cwd / path).lexically_normal().string();
}

std::string workingDirectoryText() {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  return ec ? "<cwd unavailable: " + ec.message() + ">" : cwd.string();
}

}  // namespace

bool AssetSet::open() {
  root_ = absolute(candidate());
  // Marked opened even when the root is missing, so resolve keeps using this root rather than
  // recomputing it.
  opened_ = true;
  rootFound_ = Fs::exists(root_);
  if (!rootFound_) {
    const std::string base = psx::config::asset_dir();
    quorin::error(kChannel,
                  "ASSET DIRECTORY NOT FOUND: {} — the overlay has NO fonts and NO menu. CORVANE_ASSET_DIR={} (cwd {}). "
                  "Set CORVANE_ASSET_DIR to the directory CONTAINING assets/ (e.g. external/corvane); run.sh exports "
                  "it, so a binary launched directly needs it in the environment.",
                  root_, base.empty() ? "<unset, so paths are cwd-relative>" : base, workingDirectoryText());
  }
  return rootFound_;
}

std::string AssetSet::resolve(const char* name) const {
  if (opened_) return root_ + "/" + name;
  return absolute(candidate() + "/" + name);
}

bool AssetSet::require(const char* name, std::string& path) {
  // The path is filled in even for a missing file, so the caller can name it.
  path = resolve(name);
  ++requested_;
  if (Fs::exists(path)) {
    ++found_;
    return true;
  }
  missing_.push_back(path);
  // Without the directory its own message has already said why.
  if (rootFound_) quorin::error(kChannel, "asset MISSING: {}", path);
  return false;
}

bool AssetSet::report() const {
  if (missing_.empty() && rootFound_) {
    quorin::info(kChannel, "assets: {} of {} found in {}", found_, requested_, root_);
    return true;
  }
  quorin::error(kChannel, "assets: {} of {} found in {} — {} MISSING", found_, requested_, root_,
                rootFound_ ? static_cast<int>(missing_.size()) : requested_);
  for (const std::string& path : missing_) quorin::error(kChannel, "  missing: {}", path);
  return false;
}

}  // namespace psx::ui
