#pragma once
#include <optional>

#include "runtime/psx/boot/title_user_file.h"
#include "runtime/psx/host/logo_image.h"

namespace psx::host {

// "PSXLOGO1", without a terminator.
inline constexpr char kSavedLogoMagic[8] = {'P', 'S', 'X', 'L', 'O', 'G', 'O', '1'};
inline constexpr std::int32_t kSavedLogoMaxSide = 1024;

// A title's own logo, kept in its user-data directory as "picker-logo.rgba"
// so that the selector can show it before the title has run: the magic, the
// width and height (32-bit little-endian), then the RGBA pixels.
class SavedLogo {
 public:
  explicit SavedLogo(const TitleIdentity& title);

  // None for a missing or foreign file; a bad size or a short file is
  // warned about on channel "picker".
  std::optional<LogoImage> load() const;
  // Replaces the file as a whole; false (warned) when it cannot.
  bool save(const LogoImage& image) const;

 private:
  TitleUserFile file_;
};

}  // namespace psx::host
