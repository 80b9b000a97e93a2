#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veneer/file_interface.h"

namespace setup_ui {

// The setup screen's file interface: a path whose last component is
// "setup.rml" or "setup.rcss" reads the built-in text from memory, any other
// opens from the disk. A handle is the file's place in the list of opened
// files counted from 1; a closed file's place stays empty, so a stale handle
// never reaches another file.
class SetupFileInterface final : public veneer::FileInterface {
 public:
  SetupFileInterface() = default;
  ~SetupFileInterface() override;
  SetupFileInterface(const SetupFileInterface&) = delete;
  SetupFileInterface& operator=(const SetupFileInterface&) = delete;

  veneer::FileHandle open(const std::string& path) override;
  void close(veneer::FileHandle file) override;
  std::size_t read(void* buffer, std::size_t size, veneer::FileHandle file) override;
  bool seek(veneer::FileHandle file, long offset, Origin origin) override;
  std::size_t tell(veneer::FileHandle file) override;

 private:
  struct OpenFile {
    bool in_memory = false;
    std::string_view text;            // in memory
    std::size_t at = 0;               // in memory
    veneer::FileHandle disk = 0;      // on the disk
  };
  OpenFile* find(veneer::FileHandle file);

  veneer::DiskFileInterface disk_;
  std::vector<std::optional<OpenFile>> files_;
};

}  // namespace setup_ui
