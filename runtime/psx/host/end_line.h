#pragma once
#include <string>
#include <string_view>

namespace psx::host {

// Why a run ended, as one line of the log. The run that ends the program
// has its line said last, once everything it leaves behind has been logged
// and released.
struct EndLine {
  std::string_view channel;  // a name that lives as long as the program
  bool failed = false;  // said as an error
  std::string text;

  void say() const;
};

}  // namespace psx::host
