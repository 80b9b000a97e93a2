#pragma once
#include <string>

namespace psx::config {

// The memory card file named by the player, without surrounding blanks.
std::string card_path();

}  // namespace psx::config
