/*
 * A disc either searched for through the title's saved path or opened from one given path;
 * opened() searches lazily only for the former.
 */
#include "runtime/psx/boot/title_disc.h"

#include "runtime/psx/boot/saved_disc.h"

namespace psx::host {

TitleDisc::TitleDisc(const TitleIdentity& title) { SavedDisc(title).bind(disc_); }

TitleDisc::TitleDisc(const std::string& path) : searches_(false) { disc_.openImage(path); }

bool TitleDisc::opened() { return disc_.isOpen() || (searches_ && disc_.open()); }

}  // namespace psx::host
