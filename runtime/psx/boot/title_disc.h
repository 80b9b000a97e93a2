#pragma once
#include <string>

#include "runtime/psx/cd/disc.h"

namespace psx::host {

struct TitleIdentity;

// The disc image a title's provisioning, or its first-run chooser, reads
// from. The image stays open for the object's life.
class TitleDisc {
 public:
  // Searches for the title's image on first use: its variable, CORVANE_DISC,
  // ".env", the remembered path, then a drop-in.
  explicit TitleDisc(const TitleIdentity& title);
  // Exactly that image, opened now; when it does not open, no other image is
  // searched for in its place.
  explicit TitleDisc(const std::string& path);

  bool opened();
  psx::cd::Disc& disc() { return disc_; }

 private:
  psx::cd::Disc disc_;
  bool searches_ = true;
};

}  // namespace psx::host
