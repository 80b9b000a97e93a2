/*
 * Serves the setup screen's built-in document and style sheet from memory and hands every other
 * path to a disk file interface. A handle is a place in files_ plus one. open always appends and
 * close only empties a place, so no place is reused and a closed or unknown handle finds nothing.
 * In-memory files keep their own read position; disk files keep theirs in disk_. The destructor
 * closes whatever disk files are still open.
 */
#include "setup_ui/setup_files.h"

#include <algorithm>
#include <cstring>

#include "setup_ui/setup_document.h"

namespace setup_ui {

SetupFileInterface::~SetupFileInterface() {
  for (std::optional<OpenFile>& file : files_) {
    if (file && !file->in_memory) disk_.close(file->disk);
  }
}

// Only the last path component is compared, after either slash kind: "ui\setup.rml" and
// "setup.rml" both give the built-in text.
veneer::FileHandle SetupFileInterface::open(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  OpenFile file;
  if (name == "setup.rcss" || name == "setup.rml") {
    file.in_memory = true;
    file.text = name == "setup.rcss" ? assets::kDocumentRcss : assets::kDocumentRml;
  } else {
    file.disk = disk_.open(path);
    // A handle of 0 means the open failed; it is never a valid place.
    if (!file.disk) return 0;
  }
  files_.emplace_back(file);
  // The new place's index plus one, so the first file opened gets 1.
  return files_.size();
}

SetupFileInterface::OpenFile* SetupFileInterface::find(veneer::FileHandle file) {
  // Rejects 0, handles past the list, and places emptied by close.
  if (file == 0 || file > files_.size() || !files_[file - 1]) return nullptr;
  return &*files_[file - 1];
}

void SetupFileInterface::close(veneer::FileHandle file) {
  OpenFile* open = find(file);
  if (!open) return;
  if (!open->in_memory) disk_.close(open->disk);
  // The place stays in the list, empty, so later handles keep their numbers.
  files_[file - 1].reset();
}

std::size_t SetupFileInterface::read(void* buffer, std::size_t size, veneer::FileHandle file) {
  OpenFile* open = find(file);
  if (!open) return 0;
  if (!open->in_memory) return disk_.read(buffer, size, open->disk);
  // Never past the text's end: with 100 bytes, at 90 and size 64, count is 10, at becomes 100, and
  // the next read returns 0.
  const std::size_t count = std::min(size, open->text.size() - open->at);
  std::memcpy(buffer, open->text.data() + open->at, count);
  open->at += count;
  return count;
}

bool SetupFileInterface::seek(veneer::FileHandle file, long offset, Origin origin) {
  OpenFile* open = find(file);
  if (!open) return false;
  if (!open->in_memory) return disk_.seek(open->disk, offset, origin);
  const long long base = origin == Origin::Start ? 0
                         : origin == Origin::Current ? static_cast<long long>(open->at)
                                                     : static_cast<long long>(open->text.size());
  const long long target = base + offset;
  // The end itself is a valid position; with 100 bytes, End with -10 gives 90, and End with 1
  // fails.
  if (target < 0 || target > static_cast<long long>(open->text.size())) return false;
  open->at = static_cast<std::size_t>(target);
  return true;
}

std::size_t SetupFileInterface::tell(veneer::FileHandle file) {
  OpenFile* open = find(file);
  if (!open) return 0;
  return open->in_memory ? open->at : disk_.tell(open->disk);
}

}  // namespace setup_ui
