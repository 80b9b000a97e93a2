#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/psx/host/title_identity.h"

namespace psx::cd {
class Disc;
}

namespace psx::host {

enum class SelectionStatus : std::uint8_t {
  kSelected = 0,
  kUnsupportedSerial = 1,
  kUnreadable = 2,
  kNotPsxExe = 3,
  kIdentityMismatch = 4,
};

struct SelectionResult {
  SelectionStatus status = SelectionStatus::kUnsupportedSerial;
  const TitleIdentity* title = nullptr;  // null when the name is no title's serial
  // The refusal, or for a selection the serial, " selected " and the title.
  std::string message;
  std::uint64_t index = 0;  // of the title in the span searched
  std::vector<std::uint8_t> bytes;  // filled only by the file and disc variants, on selection
};

// An executable is run only when it is provably a title's one boot
// executable: serial, size, PS-X EXE header words and SHA-256 all agree.
// Refusals are values; nothing here logs them.
SelectionResult selectExecutable(std::string_view serial, std::span<const std::uint8_t> bytes,
                                 std::span<const TitleIdentity> titles);
// The serial is the file name, extension included. A file named for no
// title is told apart: missing, not a PS-X EXE, or another executable.
SelectionResult selectExecutableFile(const std::filesystem::path& path, std::span<const TitleIdentity> titles);
// Reads the title's boot file from its disc (opening the disc when needed).
SelectionResult selectDiscExecutable(psx::cd::Disc& disc, const TitleIdentity& title);

// "no", "one", ... "nine", then digits: how many titles a message speaks of.
std::string countInWords(std::size_t count);

}  // namespace psx::host
