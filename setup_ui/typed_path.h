#pragma once
#include <string>
#include <string_view>

namespace setup_ui {

// What the player typed, pasted or dropped, read as a path: the first line
// of several (a dropped list names one file a line; "#" lines are comments),
// without surrounding blanks or one pair of quotes (a file manager's copy
// gives them), and a "file:" URI as the local path it names, its %XX
// escapes decoded. Empty when nothing is left.
std::string path_from_text(std::string_view text);

}  // namespace setup_ui
