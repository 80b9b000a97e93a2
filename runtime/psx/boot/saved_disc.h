#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include "runtime/psx/boot/title_user_file.h"

namespace psx::cd {
class Disc;
}

namespace psx::host {

// The longest remembered path a disc takes is one byte less than this.
inline constexpr std::size_t kSavedDiscPathBytes = 1024;

// The disc image the player chose for a title, remembered in its "disc-path"
// file: one line, the path (between double quotes and escaped when it
// would not read back as itself) and "\n".
class SavedDisc {
 public:
  explicit SavedDisc(const TitleIdentity& title);

  // The remembered path: the first line, trimmed and unquoted; none when
  // empty or unread.
  std::optional<std::string> load() const;
  // The remembered path a disc can take: one too long for it is refused
  // with a warning, and counts as none.
  std::optional<std::string> usablePath() const;
  // Remembers the path and logs the outcome on channel "disc".
  bool save(const std::string& path) const;
  // Hands the title's disc variable and the remembered path to a disc
  // before it searches for its image.
  void bind(psx::cd::Disc& disc) const;

  const TitleUserFile& file() const { return file_; }

 private:
  const TitleIdentity& title_;
  TitleUserFile file_;
};

}  // namespace psx::host
