#include "veneer/file_interface.h"

#include <fmt/format.h>

namespace veneer {

bool read_file(FileInterface& files, const std::string& path, std::size_t maxBytes, std::string& out,
               std::string& error) {
  const FileHandle file = files.open(path);
  if (!file) {
    error = fmt::format("cannot open '{}'", path);
    return false;
  }
  out.clear();
  char buffer[16 * 1024];
  for (;;) {
    const std::size_t got = files.read(buffer, sizeof buffer, file);
    if (got == 0) break;
    if (out.size() + got > maxBytes) {
      files.close(file);
      error = fmt::format("'{}' holds more than {} bytes", path, maxBytes);
      return false;
    }
    out.append(buffer, got);
  }
  files.close(file);
  return true;
}

}  // namespace veneer
