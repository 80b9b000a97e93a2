#pragma once
#include <span>

namespace psx::cd {
class Disc;
}

namespace psx::host {

struct TitleIdentity;

// Lets the disc's search open only the title's own disc: a candidate that
// is another of `titles`' discs, or no title's, is passed over with one log
// line saying what it is and where it came from, and the search goes on.
// `titles` are every title of the product, `title` among them; all outlive
// the disc's searches. A title whose disc holds no executable of its own
// cannot be told by its disc, and its search takes the first candidate.
void keepToOwnDisc(psx::cd::Disc& disc, const TitleIdentity& title, std::span<const TitleIdentity> titles);

}  // namespace psx::host
