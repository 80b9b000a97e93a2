/*
 * Manages one bug report directory from start to finish. open makes a numbered "<stamp>.draft"
 * directory under a root and writes a marker naming the current process by id and start time. The
 * owner writes files there at the paths pathFor gives and registers them with attach, while facts
 * and the reproduction build up in the Report held by State. commit writes the JSON and Markdown
 * renderings, renames the directory to a stamp-and-slug name and deletes the marker; discard, or
 * destroying an open handle, deletes the directory. pruneAbandoned reads the markers to tell
 * drafts with a live owner from those whose process has ended.
 */
#include "bug_report/draft.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "bug_report/report_writers.h"
#include "quorin/user_data.h"

namespace bug_report {
namespace fs = std::filesystem;

// Everything an open draft holds. Draft keeps it through a unique_ptr, so a moved-from, committed
// or discarded handle is simply null; directory, report, pathFor, attach and the setters
// dereference it without a check and need an open draft.
struct Draft::State {
  fs::path directory;
  std::string stamp;  // "%Y%m%d-%H%M%S", UTC: the first part of both directory names
  Report report;
};

namespace {

// A directory counts as a draft only while this file exists in it as a regular file.
constexpr std::string_view kMarker = ".bug-report-draft";
constexpr std::string_view kDraftSuffix = ".draft";
// open and commit write these files themselves, so pathFor refuses them as attachment names.
constexpr std::string_view kReservedNames[] = {"README.md", "report.json", kMarker};
// slugOf stops adding characters once the slug reaches this length.
constexpr std::size_t kSlugLength = 48;
// Far longer than an open takes from making the directory to its marker.
constexpr std::chrono::minutes kUnmarkedGrace{10};

bool writeFile(const fs::path& path, std::string_view bytes, std::string& error) {
  std::string reason;
  // The write goes through the atomic helper; on failure its reason is prefixed with the path.
  if (quorin::platform::write_file_atomically(path, bytes, reason)) return true;
  error = "cannot write " + path.string() + ": " + reason;
  return false;
}

// The first of base+suffix, base-2+suffix, base-3+suffix ... under parent
// that nothing occupies; none when a name cannot be examined.
std::optional<fs::path> freshPath(const fs::path& parent, const std::string& base, std::string_view suffix,
                                  std::string& error) {
  // Number 1 adds no suffix, so with base "B" and suffix ".draft" the names tried are B.draft,
  // B-2.draft, B-3.draft and so on, with no upper bound.
  for (unsigned number = 1;; ++number) {
    const std::string name = base + (number == 1 ? "" : "-" + std::to_string(number)) + std::string(suffix);
    const fs::path candidate = parent / name;
    std::error_code ec;
    const fs::file_status status = fs::status(candidate, ec);
    // This is tested before ec, so a missing name, which status reports as not_found, counts as
    // free rather than as an error; any existing entry of any type moves on to the next number.
    if (status.type() == fs::file_type::not_found) return candidate;
    if (ec) {
      error = "cannot examine " + candidate.string() + ": " + ec.message();
      return std::nullopt;
    }
  }
}

// Field 22 of /proc/<pid>/stat, the start time in clock ticks after boot:
// with the id it names one process, even after the id is reused. None for
// a process that is gone or has ended but was not yet reaped.
std::optional<unsigned long long> processStartTime(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  // A missing or unreadable stat file gives an empty string, which fails the rfind below.
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold blanks and parentheses itself.
  const std::size_t nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(nameEnd + 1));
  std::string state;
  fields >> state;  // field 3
  // Zombie and dead states count as gone, so a draft whose owner has ended is prunable before the
  // process is reaped.
  if (state.empty() || state == "Z" || state == "X" || state == "x") return std::nullopt;
  std::string skipped;
  // Reads 18 tokens, fields 4 through 21, so the next read yields field 22.
  for (int field = 4; field < 22; ++field) fields >> skipped;
  unsigned long long start = 0;
  if (!(fields >> start)) return std::nullopt;
  return start;
}

// The marker's text: "<process id> <start time>\n" of the writing process.
std::string ownerMarkerText() {
  const long pid = static_cast<long>(::getpid());
  // If the process cannot read its own start time, 0 is recorded so that the marker is still
  // written.
  return std::to_string(pid) + " " + std::to_string(processStartTime(pid).value_or(0)) + "\n";
}

bool ownerRuns(const fs::path& marker) {
  std::ifstream in(marker);
  long pid = 0;
  unsigned long long start = 0;
  // An unreadable marker or a non-positive id means no owner, which makes the draft prunable.
  if (!(in >> pid >> start) || pid <= 0) return false;
  const auto running = processStartTime(pid);
  // Both must match: a reused process id with a different start time does not keep the draft
  // alive.
  return running && *running == start;
}

bool isDraftDirectory(const fs::path& path) {
  const std::string name = path.filename().string();
  // Seven is one character more than ".draft", so the suffix alone is not a draft name.
  if (name.size() < 7 || !name.ends_with(kDraftSuffix)) return false;
  std::error_code ec;
  return fs::is_regular_file(path / kMarker, ec);
}

// "<stamp>.draft" or "<stamp>-<n>.draft", as open names them.
bool stampedDraftName(std::string_view name) {
  if (!name.ends_with(kDraftSuffix)) return false;
  name.remove_suffix(kDraftSuffix.size());
  const auto digits = [](std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  // Fifteen characters are 8 digits, '-' and 6 digits. For example "12345678-123456-3.draft"
  // passes, while "12345678-123456-.draft" fails because digits() rejects an empty run.
  if (name.size() < 15 || !digits(name.substr(0, 8)) || name[8] != '-' || !digits(name.substr(9, 6))) return false;
  const std::string_view rest = name.substr(15);
  return rest.empty() || (rest[0] == '-' && digits(rest.substr(1)));
}

// A draft whose owner was killed between making the directory and writing
// the marker: named as ours, a real directory, no marker at all, and older
// than any open could take.
bool unmarkedLeftover(const fs::path& path, fs::file_time_type cutoff) {
  if (!stampedDraftName(path.filename().string())) return false;
  std::error_code ec;
  // symlink_status keeps a symlink named like a draft from being followed. Any entry named like
  // the marker, even one that is not a regular file, excludes the directory here.
  if (!fs::is_directory(fs::symlink_status(path, ec)) || fs::exists(fs::symlink_status(path / kMarker, ec))) {
    return false;
  }
  const auto written = fs::last_write_time(path, ec);
  // The directory must have been last written at or before the cutoff; a time that cannot be read
  // keeps it.
  return !ec && written <= cutoff;
}

void removeDirectory(const fs::path& path) {
  std::error_code ec;
  // Errors are ignored, so a removal can stop partway.
  fs::remove_all(path, ec);
}

std::optional<std::string> formatUtc(TimePoint created, const char* format) {
  const std::time_t seconds = static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(created).time_since_epoch().count());
  std::tm utc{};
  if (!::gmtime_r(&seconds, &utc)) return std::nullopt;
  char text[64];
  // The format receives six ints in the order year, month, day, hour, minute, second; output
  // longer than 63 characters would be cut.
  std::snprintf(text, sizeof text, format, utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return std::string(text);
}

bool onlyBlanks(const std::string& text) {
  // An empty summary also counts as blank.
  return text.find_first_not_of(" \t\n\r") == std::string::npos;
}

// ASCII letters and digits in lower case, whatever the locale; every other
// byte only separates.
std::string slugOf(const std::string& summary) {
  std::string slug;
  bool separated = false;
  // Example: "Crash in Menu!!" becomes "crash-in-menu". Separators before the first letter or at
  // the end add no dash, a run of separators adds one, and bytes outside ASCII, negative as char,
  // fall outside every range and only separate.
  for (const char c : summary) {
    const bool digit = c >= '0' && c <= '9';
    const bool upper = c >= 'A' && c <= 'Z';
    if (!digit && !upper && !(c >= 'a' && c <= 'z')) {
      separated = true;
      continue;
    }
    if (separated && !slug.empty()) slug += '-';
    separated = false;
    slug += upper ? static_cast<char>(c - 'A' + 'a') : c;
    if (slug.size() >= kSlugLength) break;
  }
  // A summary with no ASCII letter or digit still yields a usable name.
  return slug.empty() ? "report" : slug;
}

}  // namespace

// Only open builds a handle, so each constructed Draft starts open.
Draft::Draft(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The defaulted move leaves other.state_ null, so the source's destructor deletes nothing.
Draft::Draft(Draft&& other) noexcept = default;

Draft& Draft::operator=(Draft&& other) noexcept {
  if (this != &other) {
    // The draft this handle held is deleted before it takes over other's; the self-check keeps a
    // self-move from deleting its own draft.
    discard();
    state_ = std::move(other.state_);
  }
  return *this;
}

// An uncommitted, undiscarded draft's directory is deleted here.
Draft::~Draft() { discard(); }

std::optional<Draft> Draft::open(const fs::path& root, const std::string& application, TimePoint created,
                                 std::string& error) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) {
    error = "cannot create " + root.string() + ": " + ec.message();
    return std::nullopt;
  }
  const auto stamp = formatUtc(created, "%04d%02d%02d-%02d%02d%02d");
  // Both texts come from the same instant, so the directory stamp and the report's created field
  // name the same second.
  const auto iso = formatUtc(created, "%04d-%02d-%02dT%02d:%02d:%02dZ");
  if (!stamp || !iso) {
    error = "the creation time cannot be written as a date";
    return std::nullopt;
  }
  fs::path directory;
  for (;;) {
    const auto candidate = freshPath(root, *stamp, kDraftSuffix, error);
    if (!candidate) return std::nullopt;
    // Another process may take the same name between the test and here;
    // then the next number is tried.
    if (fs::create_directory(*candidate, ec)) {
      directory = *candidate;
      break;
    }
    if (ec) {
      error = "cannot create " + candidate->string() + ": " + ec.message();
      return std::nullopt;
    }
  }
  if (!writeFile(directory / kMarker, ownerMarkerText(), error)) {
    // With no marker the directory could not be told from a foreign one, so it is removed rather
    // than left.
    removeDirectory(directory);
    return std::nullopt;
  }
  auto state = std::make_unique<State>();
  state->directory = std::move(directory);
  state->stamp = *stamp;
  state->report.application = application;
  state->report.created = *iso;
  return Draft(std::move(state));
}

void Draft::pruneAbandoned(const fs::path& root) {
  // Computed in the filesystem clock so it compares directly with last_write_time.
  const auto cutoff = fs::file_time_type::clock::now() - kUnmarkedGrace;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  // The first iteration error ends the scan quietly.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    std::error_code typeError;
    if (!fs::is_directory(path, typeError)) continue;
    // A marked draft goes when its owner is not running; an unmarked one goes only by the stricter
    // leftover test. A draft this process still holds open passes ownerRuns and is kept.
    if (isDraftDirectory(path) ? !ownerRuns(path / kMarker) : unmarkedLeftover(path, cutoff)) removeDirectory(path);
  }
}

const fs::path& Draft::directory() const { return state_->directory; }

const Report& Draft::report() const { return state_->report; }

std::optional<fs::path> Draft::pathFor(const std::string& name, std::string& error) const {
  // The view holds 3 characters, so the NUL byte is one of the characters refused, along with '/'
  // and '\\'.
  const bool plain = !name.empty() && name != "." && name != ".." &&
                     name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
  if (!plain) {
    error = "attachment name must be one plain file name: '" + name + "'";
    return std::nullopt;
  }
  for (const std::string_view reserved : kReservedNames) {
    if (name == reserved) {
      error = "attachment name is reserved for the report itself: " + name;
      return std::nullopt;
    }
  }
  return state_->directory / name;
}

bool Draft::attach(const std::string& name, AttachmentRole role, const std::string& label, std::string& error) {
  const auto path = pathFor(name, error);
  if (!path) return false;
  for (const Attachment& attachment : state_->report.attachments) {
    // Names are unique within a report; attachments keep the order of their attach calls.
    if (attachment.file == name) {
      error = "already attached: " + name;
      return false;
    }
  }
  std::error_code ec;
  // The file must already exist as a regular file; attach only records it.
  if (!fs::is_regular_file(*path, ec)) {
    error = "attachment was not written: " + path->string();
    return false;
  }
  state_->report.attachments.push_back(Attachment{name, role, label});
  return true;
}

void Draft::addFact(const std::string& name, const std::string& value) {
  // Duplicates are allowed and facts keep call order.
  state_->report.facts.push_back(Fact{name, value});
}

void Draft::setReproduction(Reproduction reproduction) { state_->report.reproduction = std::move(reproduction); }

std::optional<fs::path> Draft::commit(const PlayerText& text, std::string& error) {
  if (!state_) {
    error = "this draft was already committed or discarded";
    return std::nullopt;
  }
  if (onlyBlanks(text.summary)) {
    error = "write a one-line summary first";
    return std::nullopt;
  }
  Report& report = state_->report;
  // The texts stay in the report even if a later step fails, so a retry overwrites them.
  report.summary = text.summary;
  report.description = text.description;
  // Both files are written before the rename; if either fails the directory keeps its draft name
  // and marker.
  if (!writeFile(state_->directory / "report.json", toJson(report), error)) return std::nullopt;
  if (!writeFile(state_->directory / "README.md", toMarkdown(report), error)) return std::nullopt;

  // For stamp S and summary "Crash in Menu!!" the target is S-crash-in-menu, or S-crash-in-menu-2
  // when that name is taken.
  const auto target = freshPath(state_->directory.parent_path(), state_->stamp + "-" + slugOf(text.summary), "", error);
  if (!target) return std::nullopt;
  std::error_code ec;
  fs::rename(state_->directory, *target, ec);
  if (ec) {
    error = "cannot move the report to " + target->string() + ": " + ec.message();
    return std::nullopt;
  }
  // Runs only after a successful rename; the renamed directory no longer ends in ".draft", and its
  // marker is also deleted.
  fs::remove(*target / kMarker, ec);
  // Closing the handle here makes the destructor and discard do nothing to the committed report.
  state_.reset();
  return *target;
}

void Draft::discard() {
  if (!state_) return;
  // Deletes only while the directory still has the draft suffix and a marker file, so a directory
  // that no longer does is left alone.
  if (isDraftDirectory(state_->directory)) removeDirectory(state_->directory);
  state_.reset();
}

}  // namespace bug_report
