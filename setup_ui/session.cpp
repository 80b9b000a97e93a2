/*
 * Collects the files a setup needs and tracks whether the set is complete. add_selected places
 * each chosen file: in-place sessions record it where it lies, other sessions copy it into a
 * freshly named staging directory. apply_staged_to_entries and refresh_ready then recompute each
 * entry and the status, which runs collecting, ready, then accepted or rejected through
 * validate_if_ready. The staging directory is removed on reset and on destruction, and
 * discard_stale_staging removes leftovers that carry the same prefix.
 */
#include "setup_ui/session.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "setup_ui/fresh_name.h"

namespace setup_ui {
namespace fs = std::filesystem;
namespace {

// Shared with discard_stale_staging, which finds earlier sessions' directories by this prefix.
constexpr std::string_view kStagingPrefix = "setup-";

void remove_tree(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

bool is_archive_name(const std::string& name) {
  constexpr std::string_view kSuffix = ".zip";
  // Needs at least one character before ".zip", so ".zip" alone is not an archive. The match is
  // case-sensitive, so "GAME.ZIP" is not an archive either.
  return name.size() >= kSuffix.size() + 1 && std::string_view(name).substr(name.size() - kSuffix.size()) == kSuffix;
}

}  // namespace

struct Session::State {
  Config config;
  SessionOptions options;
  Validator validator;
  std::vector<Entry> entries;
  std::vector<StagedFile> staged;
  Status status = Status::collecting;
  std::string message;
  fs::path staging;
  double progress = 0;
  // Set once the validator has been asked about the current ready set. acceptances counts passes
  // and is never cleared by reset.
  bool validated = false;
  std::uint32_t acceptances = 0;

  bool ensure_staging();
  bool place_file(const FileSpec& spec, const fs::path& path, bool archive, std::string& error);
  bool adopt_file(const FileSpec& spec, const fs::path& path, bool archive, std::string& error);
  bool copy_into_staging(const FileSpec& spec, const fs::path& path, bool archive, std::string& error);
  void apply_staged_to_entries();
  void refresh_ready();
  void reset();
  // Clears the session for a new choice and makes its staging directory;
  // false with `error` set when the directory cannot be made.
  bool start_over(std::string& error);
};

bool Session::State::ensure_staging() {
  // In-place sessions never make a staging directory. A directory once made is reused until reset
  // forgets its path.
  if (config.use_in_place || !staging.empty()) return true;
  const auto fail = [this](const std::string& why) {
    message = "The setup area could not be created: " + why;
    return false;
  };
  std::error_code ec;
  fs::create_directories(options.staging_root, ec);
  if (ec) return fail(ec.message());
  std::string why;
  // Random names mean an existing directory under the root is never reused.
  const std::optional<fs::path> made = make_fresh_directory(options.staging_root, kStagingPrefix, random_name, why);
  if (!made) return fail(why);
  staging = *made;
  return true;
}

bool Session::State::place_file(const FileSpec& spec, const fs::path& path, bool archive, std::string& error) {
  return config.use_in_place ? adopt_file(spec, path, archive, error)
                             : copy_into_staging(spec, path, archive, error);
}

bool Session::State::adopt_file(const FileSpec& spec, const fs::path& path, bool archive, std::string& error) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  std::uint64_t bytes = 0;
  if (!ec && fs::is_directory(status)) {
    // A folder used in place is recorded with size 0.
    bytes = 0;
  } else if (!ec && fs::is_regular_file(status)) {
    // Disc images run to hundreds of megabytes: a file used where it lies
    // has no size bound.
    const std::uintmax_t size = fs::file_size(path, ec);
    // A failed size read records 0 instead of refusing the file.
    bytes = ec ? 0 : size;
  } else {
    error = "the selected location could not be read";
    return false;
  }
  staged.push_back({spec, path, bytes, archive});
  return true;
}

bool Session::State::copy_into_staging(const FileSpec& spec, const fs::path& path, bool archive, std::string& error) {
  std::error_code ec;
  const bool regular = fs::is_regular_file(path, ec);
  const std::uintmax_t size = regular && !ec ? fs::file_size(path, ec) : 0;
  // Only regular files are copied; a folder is refused in copy mode.
  if (!regular || ec) {
    error = "the selected file could not be read";
    return false;
  }
  if (size > options.max_file_bytes) {
    error = "the selected file is larger than this setup accepts";
    return false;
  }
  std::string target_name;
  if (archive) {
    std::string why;
    const std::optional<std::string> name = random_name(why);
    if (!name) {
      error = "the selected file could not be copied: " + why;
      return false;
    }
    // An archive is stored as "archive-" plus eight random characters plus ".zip".
    target_name = "archive-" + *name + ".zip";
  } else {
    // A set of one unnamed file keeps the player's file name inside staging.
    target_name = spec.file_name.empty() ? path.filename().string() : spec.file_name;
  }
  const fs::path target = staging / target_name;
  // A file already in staging under that name is replaced.
  if (!fs::copy_file(path, target, fs::copy_options::overwrite_existing, ec)) {
    remove_tree(target);  // never leave a partial copy behind
    error = "the selected file could not be copied: " + ec.message();
    return false;
  }
  staged.push_back({spec, target, size, archive});
  return true;
}

void Session::State::apply_staged_to_entries() {
  for (Entry& entry : entries) {
    entry.provided = false;
    entry.bytes = 0;
  }
  for (const StagedFile& file : staged) {
    // Archives mark no entry; refresh_ready counts any staged archive as a complete set.
    if (file.archive) continue;
    for (Entry& entry : entries) {
      if (entry.spec.id != file.spec.id) continue;
      entry.provided = true;
      entry.bytes = file.bytes;
    }
  }
}

void Session::State::refresh_ready() {
  const std::size_t needed = entries.size();
  const bool has_archive = std::any_of(staged.begin(), staged.end(), [](const StagedFile& f) { return f.archive; });
  const std::size_t provided =
      has_archive ? needed
                  : static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(),
                                                           [](const Entry& e) { return e.provided; }));
  // A config with no entries never becomes ready here. An accepted set stays accepted. With three
  // entries and one provided, the message lists the two missing file names.
  if (needed >= 1 && provided >= needed) {
    if (status != Status::accepted) status = Status::ready;
    message.clear();
  } else if (provided == 0) {
    message.clear();
  } else {
    message = "Still needed: ";
    bool first = true;
    for (const Entry& entry : entries) {
      if (entry.provided) continue;
      message += (first ? "" : ", ") + entry.spec.file_name;
      first = false;
    }
  }
}

void Session::State::reset() {
  if (!staging.empty()) {
    // Forgetting the path makes the next ensure_staging draw a new name.
    remove_tree(staging);
    staging.clear();
  }
  staged.clear();
  validated = false;
  status = Status::collecting;
  message.clear();
  progress = 0;
  apply_staged_to_entries();
}

bool Session::State::start_over(std::string& error) {
  reset();
  if (ensure_staging()) return true;
  error = message;
  return false;
}

Session::Session(Config config, SessionOptions options, Validator validator)
    : state_(std::make_unique<State>()) {
  state_->config = std::move(config);
  state_->options = std::move(options);
  state_->validator = std::move(validator);
  // One entry per spec, each starting unprovided with 0 bytes.
  for (const FileSpec& spec : state_->config.files) state_->entries.push_back({spec, false, 0});
}

Session::~Session() {
  if (!state_->staging.empty()) remove_tree(state_->staging);
}

std::size_t Session::add_selected(const std::vector<fs::path>& paths, std::string& error) {
  State& s = *state_;
  error.clear();
  if (paths.empty()) {
    error = "no files were selected";
    return 0;
  }
  if (!s.ensure_staging()) {
    error = s.message;
    return 0;
  }

  // With a single unnamed spec, each choice replaces the earlier one through start_over.
  if (s.config.files.size() == 1 && s.config.files.front().file_name.empty()) {
    if (paths.size() > 1) {
      error = "choose a single file or folder";
      return 0;
    }
    if (!s.start_over(error)) return 0;
    const FileSpec spec = s.config.files.front();
    if (!s.place_file(spec, paths.front(), false, error)) return 0;
    s.apply_staged_to_entries();
    s.refresh_ready();
    return 1;
  }

  const std::string first_name = paths.front().filename().string();
  // A lone zip, when archives are accepted, replaces the whole set and is ready at once; the
  // validator judges its contents.
  if (paths.size() == 1 && s.config.accept_archive && is_archive_name(first_name)) {
    if (!s.start_over(error)) return 0;
    if (!s.place_file({"archive", first_name, first_name}, paths.front(), true, error)) return 0;
    s.status = Status::ready;
    s.message.clear();
    return 1;
  }

  // Files are matched to specs by exact file name. An unmatched file is noted and skipped, the
  // rest are still placed, and only the first error is kept.
  std::size_t placed = 0;
  for (const fs::path& path : paths) {
    const std::string name = path.filename().string();
    const auto spec = std::find_if(s.config.files.begin(), s.config.files.end(),
                                   [&](const FileSpec& f) { return f.file_name == name; });
    if (spec == s.config.files.end()) {
      if (error.empty()) error = "the selection contains a file that is not part of the set: " + name;
      continue;
    }
    // The first file placed for a spec stays; a reset lets the player replace it.
    const bool already = std::any_of(s.staged.begin(), s.staged.end(), [&](const StagedFile& f) {
      return !f.archive && f.spec.id == spec->id;
    });
    if (already) continue;
    std::string why;
    if (s.place_file(*spec, path, false, why)) {
      ++placed;
    } else if (error.empty()) {
      error = why;
    }
  }
  s.apply_staged_to_entries();
  if (placed > 0 && error.empty()) s.message.clear();
  s.refresh_ready();
  // When the set is incomplete and nothing failed, the error is the "Still needed" list.
  if (error.empty() && s.status != Status::ready && s.status != Status::accepted) error = s.message;
  // Counts only the files placed by this call.
  return placed;
}

void Session::reset() { state_->reset(); }

void Session::validate_if_ready() {
  State& s = *state_;
  // The validator runs once per arrival at ready. A session with no entries and nothing staged is
  // never judged.
  if (s.status != Status::ready || s.validated || (s.entries.empty() && s.staged.empty())) return;
  s.validated = true;
  // With no validator the set is accepted as it stands, and the message is left unchanged.
  if (!s.validator) {
    s.status = Status::accepted;
    ++s.acceptances;
    return;
  }
  std::string reason = s.validator(s.staged);
  if (reason.empty()) {
    s.status = Status::accepted;
    ++s.acceptances;
    s.message = s.config.accepted_message;
  } else {
    s.status = Status::rejected;
    s.message = std::move(reason);
    // A later return to ready asks the validator again.
    s.validated = false;
  }
}

const Config& Session::config() const { return state_->config; }
const std::vector<Entry>& Session::entries() const { return state_->entries; }
Status Session::status() const { return state_->status; }
std::uint32_t Session::acceptances() const { return state_->acceptances; }
const std::string& Session::message() const { return state_->message; }
double Session::progress() const { return state_->progress; }
const fs::path& Session::staging_directory() const { return state_->staging; }
void Session::set_progress(double progress) {
  // NaN becomes 0; other values are clamped, so 1.7 becomes 1.0.
  state_->progress = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
}

void Session::discard_stale_staging(const fs::path& root) {
  std::error_code ec;
  std::vector<fs::path> stale;
  // Iteration stops at the first error, a missing root included. Paths are collected before
  // removal so the directory does not change under the iterator.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(kStagingPrefix)) stale.push_back(it->path());
  }
  for (const fs::path& path : stale) remove_tree(path);
}

}  // namespace setup_ui
