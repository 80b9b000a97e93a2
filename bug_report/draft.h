#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bug_report/report.h"

// A bug report in progress: a directory named "<stamp>.draft" under a root,
// marked by the file ".bug-report-draft", into which the owner writes
// attachments. Committing writes "report.json" and "README.md" and renames
// the directory to "<stamp>-<slug of the summary>"; discarding (or dropping
// the handle) deletes it. Failures come back as values with a text; nothing
// is logged and nothing is sent anywhere.
namespace bug_report {

using TimePoint = std::chrono::sys_time<std::chrono::microseconds>;

class Draft {
 public:
  struct State;

  // Creates the root when missing. The draft's stamp is `created` in UTC,
  // "%Y%m%d-%H%M%S"; a second draft of the same second gets "-2", and so on.
  static std::optional<Draft> open(const std::filesystem::path& root, const std::string& application,
                                   TimePoint created, std::string& error);
  // Deletes the drafts directly under `root` that no running process is
  // writing: the marker names the owner by process id and start time, so a
  // draft another process (or this one) holds open is left alone. A draft
  // without a marker (its owner died before writing one) goes once it is
  // ten minutes old, and only under the name open gives. Reports nothing.
  static void pruneAbandoned(const std::filesystem::path& root);

  Draft(Draft&& other) noexcept;
  Draft& operator=(Draft&& other) noexcept;
  ~Draft();

  bool isOpen() const { return state_ != nullptr; }
  const std::filesystem::path& directory() const;

  // Where the owner is to write the attachment `name`: one plain file name
  // that is none of "README.md", "report.json" and ".bug-report-draft".
  std::optional<std::filesystem::path> pathFor(const std::string& name, std::string& error) const;
  // Registers a file the owner has already written under pathFor(name).
  bool attach(const std::string& name, AttachmentRole role, const std::string& label, std::string& error);
  void addFact(const std::string& name, const std::string& value);
  void setReproduction(Reproduction reproduction);
  const Report& report() const;

  // Answers the final report directory and closes the handle. On failure
  // the draft stays open under its provisional name, to be tried again.
  std::optional<std::filesystem::path> commit(const PlayerText& text, std::string& error);
  // Deletes the draft and closes the handle; nothing on a closed handle.
  void discard();

 private:
  explicit Draft(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace bug_report
