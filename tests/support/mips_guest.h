#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Reading the guest programs that mips_guest_program (mips_guest.cmake)
// builds, to place them in a test machine's memory.
namespace test_support {

struct GuestProgram {
  std::uint32_t entry = 0;
  std::uint32_t address = 0;  // where the first byte belongs
  std::vector<std::uint8_t> bytes;
};

// A PS-X EXE: entry and text address from its header, the text after it.
std::optional<GuestProgram> readGuestExe(const std::string& path, std::string& error);
// A raw image linked at `address` and entered there.
std::optional<GuestProgram> readGuestRaw(const std::string& path, std::uint32_t address, std::string& error);

}  // namespace test_support
