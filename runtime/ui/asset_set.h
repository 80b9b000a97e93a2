#pragma once
#include <string>
#include <vector>

namespace psx::ui {

// The menu's outside files: the directory "assets/rml" below
// CORVANE_ASSET_DIR (else the working directory), names turned into
// absolute paths there, and a loud account of what was missing, since a
// missing directory leaves the overlay without fonts and without a menu.
// Each user makes its own short-lived set: open, a few require calls,
// report. Missing files are reported, never fatal.
class AssetSet {
 public:
  // Locates the asset directory; true when it exists.
  bool open();
  // The absolute path of an asset (before open(), where the opened set
  // would put it).
  std::string resolve(const char* name) const;
  // Resolves `name` into `path`, counts it, and tells whether it exists.
  bool require(const char* name, std::string& path);
  // Logs the summary; true when every required asset was found in an
  // existing directory.
  bool report() const;
  // Absolute and lexically normal; empty before open().
  const std::string& root() const { return root_; }

 private:
  std::string root_;
  std::vector<std::string> missing_;  // in request order
  int found_ = 0;
  int requested_ = 0;
  bool rootFound_ = false;
  bool opened_ = false;
};

}  // namespace psx::ui
