#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Per-user directories of a named application by the XDG base-directory
// rules, private directory creation and whole-file replacement.
namespace quorin::platform {

class RegularFile;

// The variables the rules read; empty when unset.
struct Environment {
  std::string_view home;
  std::string_view xdg_config_home;
  std::string_view xdg_data_home;
  std::string_view xdg_cache_home;
  std::string_view xdg_state_home;
  std::string_view xdg_runtime_dir;
};

// Letters, digits, '-', '.' and '_', and not "." or "..": a name can never
// leave its base directory.
bool valid_application_name(std::string_view name);

std::optional<std::filesystem::path> user_data_directory(std::string_view name);
std::optional<std::filesystem::path> resolve_user_data_directory(std::string_view name, const Environment& env);
std::optional<std::filesystem::path> resolve_data_directory(std::string_view name, const Environment& env);
std::optional<std::filesystem::path> resolve_cache_directory(std::string_view name, const Environment& env);
std::optional<std::filesystem::path> resolve_state_directory(std::string_view name, const Environment& env);
std::optional<std::filesystem::path> resolve_runtime_directory(std::string_view name, const Environment& env);

// One directory answered for every name; the empty path removes it. A
// relative path is refused.
bool set_user_data_directory(const std::filesystem::path& path);

// Creates the directory (and missing parents) and makes it private (0700).
bool ensure_user_data_directory(const std::filesystem::path& path, std::string& error);

// Readers see the old content or the new, never a mix: the bytes go to a
// temporary file of a name unique to this write beside the target (the
// path with ".tmp." and six characters appended, mode 0600), are synced and
// replace the target by a rename, after which the directory is synced. On
// failure the temporary is removed, the target is untouched and the error
// names the step, the file and the system's reason.
bool write_file_atomically(const std::filesystem::path& path, std::string_view bytes, std::string& error);

// Starts a file that is written while it grows (a capture, a recording):
// the header goes to a temporary named as above, which then replaces the
// target, so the file never exists without its header and a start cut short
// leaves the previous file. Missing parent directories are created; a link
// is followed, and a target that is not a regular file is refused. The
// descriptor (write-only, after the header, close-on-exec, mode 0644), or
// -1 with the step, the file and the system's reason in `error`.
int start_streamed_file(const std::filesystem::path& path, std::string_view header, std::string& error);

// Whether an old temporary is what a write cut short left, judged on the
// opened file: a player's own file that only looks like one stays.
using CutShort = bool (*)(const RegularFile& file);

// Removes the temporaries of the two above beside `path` (its name, ".tmp."
// and six letters or digits; regular files only, not links) last written
// at least `age` ago, which only a writer killed part-way leaves; younger
// ones may belong to a live writer. With `cutShort`, only those it takes
// go. Each removal is said on "fs"; the count.
std::size_t sweep_stale_temporaries(const std::filesystem::path& path, std::chrono::seconds age,
                                    CutShort cutShort = nullptr);
// The same for every file of `directory` that has such temporaries beside
// it, a file whose first write never finished included, when its name is
// a bare file name (letters, digits, '-', '.' and '_'). Only a directory
// reached without a link is swept: no component of the path, from the
// working directory (or the root) down, may be one, since what a link
// leads to is not the program's. An empty path sweeps nothing.
std::size_t sweep_stale_temporaries_in(const std::filesystem::path& directory, std::chrono::seconds age,
                                       CutShort cutShort = nullptr);
// The age the program's own sweeps use: far longer than any of its writes.
inline constexpr std::chrono::hours kStaleTemporaryAge{1};

std::optional<std::filesystem::path> executable_path();

}  // namespace quorin::platform

extern "C" {
// The directory as text in a per-thread buffer, valid until the next call
// on the same thread; null for a null name or no answer.
const char* quorin_platform_user_data_directory(const char* name);
bool quorin_platform_set_user_data_directory(const char* path);
bool quorin_platform_ensure_user_data_directory(const char* name);
}
