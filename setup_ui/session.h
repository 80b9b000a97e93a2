#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The model behind the first-run setup screen: the set of files an owner
// needs, the paths the player chose (one file, one folder, several files or
// one ".zip" archive), where they were placed, and whether the owner's
// validator accepts them. The library is generic: the owner supplies every
// text, the set and the validator.
namespace setup_ui {

struct FileSpec {
  std::string id;         // staged files are matched back to the set by it
  std::string file_name;  // the exact name the player's file must have; empty: any (a set of one)
  std::string label;      // the row's text on the screen
};

struct Config {
  std::string title;
  std::string message;
  std::string hint;
  std::string footer;
  std::vector<FileSpec> files;
  bool accept_archive = false;  // one ".zip" may stand for the whole set
  bool use_in_place = false;    // record the player's paths instead of copying
  std::string browse_label = "Choose files";
  std::string start_label = "Start";
  // Offered beside start once something was chosen.
  std::string again_label = "Choose different files";
  std::string accepted_message = "Files accepted.";
  // The field where a path is typed or pasted, for a system without a file
  // chooser, and its button.
  std::string path_label = "Or type or paste a path:";
  std::string use_label = "Use this path";
  // In place of the hint for a player who cannot use the browse button: one
  // working the screen with a controller, or on a system without a file
  // chooser. Empty: the hint stays.
  std::string pad_hint;
  // Shown when the player asks to start before the set is complete.
  std::string nothing_chosen = "Nothing is chosen yet: choose the files first.";
  // A button that lets the player go on without the set for now; Escape
  // (and a pad's back button) then asks for it too. Empty: no such button,
  // and Escape closes the screen.
  std::string skip_label;
  // What start says once the owner lets the player go on before the set is
  // complete (View::offer_go_on).
  std::string go_on_label = "Continue";
};

struct SessionOptions {
  std::filesystem::path staging_root;  // staging directories are made below it
  // The largest file copied into staging; files used in place have no bound.
  std::uint64_t max_file_bytes = 64ull * 1024 * 1024;
};

// One row of the set, in the order of Config::files.
struct Entry {
  FileSpec spec;
  bool provided = false;
  std::uint64_t bytes = 0;  // 0 while not provided, for a folder, or when unreadable
};

// One placed file, in placement order.
struct StagedFile {
  FileSpec spec;
  std::filesystem::path path;  // the copy in staging, or the player's own path in place mode
  std::uint64_t bytes = 0;
  bool archive = false;  // an archive given instead of the set
};

// Empty to accept, else the reason shown to the player.
using Validator = std::function<std::string(const std::vector<StagedFile>&)>;

enum class Status : std::uint8_t {
  collecting = 0,
  ready = 1,     // every file of the set is there, or an archive was given
  rejected = 2,  // the validator refused; the message says why
  accepted = 3,
};

class Session {
 public:
  // Nothing is created on disk until the first placement.
  Session(Config config, SessionOptions options, Validator validator);
  // Removes the staging directory with everything in it; the player's own
  // files are never touched.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The number of paths placed by this call; `error` receives the first
  // problem found (and is cleared first).
  std::size_t add_selected(const std::vector<std::filesystem::path>& paths, std::string& error);
  // Forgets everything the player chose.
  void reset();
  // Asks the validator once the set is ready.
  void validate_if_ready();

  const Config& config() const;
  const std::vector<Entry>& entries() const;
  Status status() const;
  // How many times a set was accepted; a reset keeps the count, so a reader
  // sees an acceptance the owner moved on from before it looked.
  std::uint32_t acceptances() const;
  const std::string& message() const;
  double progress() const;
  // Empty in place mode and before the first placement.
  const std::filesystem::path& staging_directory() const;
  // Clamped to 0..1.
  void set_progress(double progress);

  // Removes every "setup-" entry of `root` that earlier runs left behind.
  static void discard_stale_staging(const std::filesystem::path& root);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace setup_ui
