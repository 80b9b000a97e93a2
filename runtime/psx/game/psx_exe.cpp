/*
 * Validates a PS-X EXE header against main RAM and loads its text into a machine. parsePsxExeImage
 * checks size, magic, text placement, entry, gp and stack through isMainRamAddress, and answers
 * either a PsxExeImage or an error text. loadPsxExeImage parses again and refuses an empty name or
 * an input span that overlaps RAM before it writes anything. Only then does it copy the text,
 * report the write, activate the image in the catalogue and set the registers. loadTopLevelPsxExe
 * adds a default stack, a return address and the enabled DMA channels on top of that.
 */
#include "runtime/psx/game/psx_exe.h"

#include <cstdint>
#include <cstring>

#include "runtime/psx/core/code_module.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/core/dma.h"
#include "runtime/psx/cpu/executable_write.h"

namespace psx::cpu {
namespace {

// The text payload starts right after this header, so the size limit is the header plus RAM and
// the text is the subspan at this offset.
constexpr std::uint32_t kHeaderBytes = 0x800;
constexpr std::uint32_t kRamBytes = Core::kRamBytes;
// Clears the three segment bits that isMainRamAddress reads with address >> 29, leaving the
// physical offset: 0x80010000 becomes 0x00010000.
constexpr std::uint32_t kPhysicalMask = 0x1FFFFFFF;
// Given to sp and fp by loadTopLevelPsxExe, and only when the header's stack base is 0.
constexpr std::uint32_t kTopLevelStack = 0x801FFFF0;
// No code lives there: a top-level program that returns faults visibly.
constexpr std::uint32_t kTopLevelReturn = 0xDEAD0000;
// Indices into core.gpr.
constexpr unsigned kGp = 28, kSp = 29, kFp = 30, kRa = 31;
// The BIOS draws its start-up screens through the GPU channel and reads the
// program from the disc through the CD-ROM channel: it leaves both enabled.
constexpr std::uint32_t kBiosBootChannels = 1u << 2 | 1u << 3;

// Copies the bytes, so no alignment is needed; the value comes out in host byte order. Callers
// pass offsets below kHeaderBytes, which the size check already guarantees.
std::uint32_t headerWord(std::span<const std::uint8_t> bytes, std::size_t offset) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

PsxExeParseResult refuse(const char* why) { return {std::nullopt, why}; }

PsxExeLoadResult refuseLoad(std::string why) {
  PsxExeLoadResult result;
  result.error = std::move(why);
  return result;
}

// The copy writes the machine's RAM from the span; a span inside that RAM
// would read what it has just overwritten.
bool aliasesRamOrWraps(const Core& core, std::span<const std::uint8_t> bytes) {
  // Compares host addresses; end < begin catches a span whose end wraps past the pointer range.
  const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
  const std::uintptr_t end = begin + bytes.size();
  if (end < begin) return true;
  const auto ramBegin = reinterpret_cast<std::uintptr_t>(core.ram.data());
  const std::uintptr_t ramEnd = ramBegin + core.ram.size();
  // Half-open ranges overlap when each begins before the other ends.
  return begin < ramEnd && ramBegin < end;
}

}  // namespace

// Example: 0xA0000100 is segment 5 with physical 0x100, so it is RAM; 0xC0000000 is segment 6 and
// refused. kAdmitted also lets physical == kRamBytes through, as a one-past-end address.
bool isMainRamAddress(std::uint32_t address, RamEnd end) {
  const std::uint32_t segment = address >> 29;
  if (segment != 0 && segment != 4 && segment != 5) return false;
  const std::uint32_t physical = address & kPhysicalMask;
  return physical < kRamBytes || (end == RamEnd::kAdmitted && physical == kRamBytes);
}

PsxExeParseResult parsePsxExeImage(std::span<const std::uint8_t> bytes) {
  // Checked first so the memcmp and every header read stay inside bytes.
  if (bytes.size() < kHeaderBytes || bytes.size() > kHeaderBytes + kRamBytes) {
    return refuse("PS-X EXE size must contain the 0x800-byte header and fit main RAM");
  }
  if (std::memcmp(bytes.data(), "PS-X EXE", 8) != 0) return refuse("invalid PS-X EXE magic");

  PsxExeImage image;
  image.entry = headerWord(bytes, 0x10);
  image.gp = headerWord(bytes, 0x14);
  image.textAddress = headerWord(bytes, 0x18);
  image.textSize = headerWord(bytes, 0x1C);
  image.stackBase = headerWord(bytes, 0x30);
  image.stackOffset = headerWord(bytes, 0x34);

  // The earlier RAM test with kRefused short-circuits first, so textOffset < kRamBytes and
  // kRamBytes - textOffset cannot wrap.
  image.textOffset = image.textAddress & kPhysicalMask;
  if (!isMainRamAddress(image.textAddress, RamEnd::kRefused) || image.textAddress % 4 != 0 || image.textSize < 4 ||
      image.textSize > kRamBytes - image.textOffset) {
    return refuse("PS-X EXE text must be aligned and fit contiguous main RAM");
  }
  image.textEnd = image.textOffset + image.textSize;
  // Trailing bytes past the text are allowed; only a shortfall is refused.
  if (bytes.size() - kHeaderBytes < image.textSize) return refuse("truncated PS-X EXE text payload");

  // With text at 0x10000 and size 0x100, entry offsets 0x10000 to 0x100FC pass. textEnd - 4 cannot
  // wrap because textSize is at least 4.
  const std::uint32_t entryOffset = image.entry & kPhysicalMask;
  if (!isMainRamAddress(image.entry, RamEnd::kRefused) || image.entry % 4 != 0 || entryOffset < image.textOffset ||
      entryOffset > image.textEnd - 4) {
    return refuse("PS-X EXE entry instruction must lie inside its loaded text");
  }
  if (image.gp != 0 && !isMainRamAddress(image.gp, RamEnd::kRefused)) {
    return refuse("PS-X EXE global pointer is not null or mapped main RAM");
  }

  if (image.stackBase != 0) {
    // Summed in 64 bits, so a sum beyond 32 bits is caught by the top > 0xFFFFFFFF test instead of
    // wrapping. A top exactly at the end of RAM passes because both RAM tests use kAdmitted.
    const std::uint64_t top = std::uint64_t{image.stackBase} + image.stackOffset;
    if (!isMainRamAddress(image.stackBase, RamEnd::kAdmitted) ||
        image.stackOffset > kRamBytes - (image.stackBase & kPhysicalMask) || top > 0xFFFFFFFFu ||
        !isMainRamAddress(static_cast<std::uint32_t>(top), RamEnd::kAdmitted) || top % 4 != 0) {
      return refuse("PS-X EXE stack base plus offset must be aligned and inside main RAM");
    }
    image.initialSp = static_cast<std::uint32_t>(top);
  } else if (image.stackOffset != 0) {
    return refuse("PS-X EXE stack offset has no stack base");
  }
  return {image, {}};
}

// Every refusal below comes before the first write, which is how a failure leaves the machine
// untouched.
PsxExeLoadResult loadPsxExeImage(Core& core, std::span<const std::uint8_t> bytes, std::string_view imageName) {
  PsxExeParseResult parsed = parsePsxExeImage(bytes);
  if (!parsed.image) return refuseLoad(std::move(parsed.error));
  if (imageName.empty()) return refuseLoad("PS-X EXE requires an image name");
  if (aliasesRamOrWraps(core, bytes)) {
    return refuseLoad("PS-X EXE input span aliases destination RAM or overflows its address range");
  }

  const PsxExeImage& image = *parsed.image;
  // Only textSize bytes are copied, even when the file is longer.
  const std::span<const std::uint8_t> text = bytes.subspan(kHeaderBytes, image.textSize);
  // Straight into RAM: a load is no guest store, so nothing may attribute,
  // observe or roll it back.
  std::memcpy(core.ram.data() + image.textOffset, text.data(), text.size());
  // Physical RAM offsets, half-open, matching the copy just made.
  const GuestAddressRange range{image.textOffset, image.textEnd};
  notifyExecutableWrite(core, range, ExecutableWriteSource::kModuleLoad);

  PsxExeLoadResult result;
  // The catalogue entry pairs the name and range with the digest key of the text bytes.
  result.identity =
      core.imageCatalog().activate(std::string(imageName), range, psx::code_module::digest(text).key);
  core.pc = image.entry;
  core.gpr[kGp] = image.gp;
  // With no stack base, sp and fp keep their previous values.
  if (image.stackBase != 0) {
    core.gpr[kSp] = image.initialSp;
    core.gpr[kFp] = image.initialSp;
  }
  result.loaded = true;
  result.image = image;
  return result;
}

PsxExeLoadResult loadTopLevelPsxExe(Core& core, std::span<const std::uint8_t> bytes, std::string_view imageName) {
  PsxExeLoadResult result = loadPsxExeImage(core, bytes, imageName);
  if (!result.loaded) return result;
  // When the file named a stack, loadPsxExeImage already set sp and fp to initialSp.
  if (result.image.stackBase == 0) {
    core.gpr[kSp] = kTopLevelStack;
    core.gpr[kFp] = kTopLevelStack;
  }
  // Set on every top-level load, whether or not the file named a stack.
  core.gpr[kRa] = kTopLevelReturn;
  psx::dma::enableChannels(core, kBiosBootChannels);
  return result;
}

}  // namespace psx::cpu
