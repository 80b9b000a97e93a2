/*
 * Serves LoadExec from the disc. The file name comes from a0, and a1 with a2 give an optional
 * stack base and offset. The name is checked, turned into a disc path, read through the bound
 * reader and loaded as the top-level executable. The call then ends the current run with a guest
 * return at the new entry point. Every failure logs, answers v0 = 0xFFFFFFFF, and still counts as
 * served. discFileReader builds that reader over a Disc.
 */
#include "runtime/psx/hle/load_exec.h"

#include <optional>
#include <string>
#include <vector>

#include "quorin/log.h"
#include "runtime/psx/cd/disc.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/execution_control.h"
#include "runtime/psx/game/psx_exe.h"
#include "runtime/psx/hle/guest_pointer.h"
#include "runtime/psx/hle/guest_registers.h"

namespace psx::hle {
namespace {

constexpr std::uint32_t kNameBytes = 255;

bool refuseLoad(Core& core, const std::string& reason) {
  quorin::error("hle", "LoadExec refused: {}", reason);
  core.gpr[kV0] = 0xFFFFFFFF;
  // Returning true makes a refusal a served call whose answer is -1.
  return true;
}

// "cdrom:\MAIN.EXE;1" and "MAIN.EXE;1" name one file; '/' reads as '\'.
std::string discPath(const std::string& name) {
  // Everything up to the first colon is dropped and the ";1" suffix is kept; for example,
  // "cdrom:/GAME/A.EXE;1" becomes "\GAME\A.EXE;1".
  const std::size_t colon = name.find(':');
  std::string path = colon == std::string::npos ? name : name.substr(colon + 1);
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

}  // namespace

bool dispatchLoadExec(Core& core, const Hle::DiscFileReader& reader) {
  const std::uint32_t nameAddress = core.gpr[kA0];
  const std::uint32_t stackBase = core.gpr[kA1];
  const std::uint32_t stackOffset = core.gpr[kA2];
  // One byte past the longest name tells a long name from a terminated one.
  const std::optional<std::string> read = readGuestString(core, "LoadExec", nameAddress, kNameBytes + 1);
  if (!read || read->empty()) {
    return refuseLoad(core, quorin::detail::format("the filename pointer 0x{:08X} is empty or unreadable", nameAddress));
  }
  // A 256-byte read means no terminator fell within the limit.
  if (read->size() > kNameBytes) {
    return refuseLoad(core, quorin::detail::format("the filename at 0x{:08X} exceeds {} bytes", nameAddress, kNameBytes));
  }
  const std::string& name = *read;
  if (stackBase != 0) {
    // The sum is taken in 64 bits so that a stack top past 0xFFFFFFFF is refused rather than
    // wrapped; the word at the top must also map to host memory.
    const std::uint64_t top = std::uint64_t{stackBase} + stackOffset;
    if (top > 0xFFFFFFFFu || core.host_ptr({static_cast<std::uint32_t>(top), 4}) == nullptr) {
      return refuseLoad(core, quorin::detail::format("its stack (base 0x{:08X}, offset 0x{:X}) is not guest memory",
                                                     stackBase, stackOffset));
    }
  }
  const std::string path = discPath(name);
  if (!reader) {
    return refuseLoad(core, quorin::detail::format("no CD device is bound to this Core, so '{}' cannot be read", name));
  }
  std::vector<std::uint8_t> bytes;
  if (!reader(path, bytes)) {
    return refuseLoad(core, quorin::detail::format("'{}' is not readable from the disc as {}", name, path));
  }
  // Loading comes before sp and fp are set, so a failed load changes only v0.
  const psx::cpu::PsxExeLoadResult loaded = psx::cpu::loadTopLevelPsxExe(core, bytes, name);
  if (!loaded.loaded) return refuseLoad(core, quorin::detail::format("'{}': {}", name, loaded.error));
  if (stackBase != 0) {
    core.gpr[kSp] = stackBase + stackOffset;
    core.gpr[kFp] = stackBase + stackOffset;
  }
  core.gpr[kV0] = 0;
  quorin::info("hle", "LoadExec '{}': loaded at 0x{:08X}, entry 0x{:08X}, gp 0x{:08X}, sp 0x{:08X}", name,
               loaded.image.textAddress, loaded.image.entry, core.gpr[kGp], core.gpr[kSp]);
  psx::cpu::requestExecutionExit(
      core, psx::cpu::ExecutionResult{psx::cpu::ExecutionExitReason::kGuestReturn, loaded.image.entry, 0, {}});
  return true;
}

Hle::DiscFileReader discFileReader(psx::cd::Disc& disc) {
  // The disc is captured by reference and must outlive the returned reader.
  return [&disc](const std::string& name, std::vector<std::uint8_t>& bytes) {
    return psx::cd::readDiscFile(disc, name.c_str(), bytes);
  };
}

}  // namespace psx::hle
