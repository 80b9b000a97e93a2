// Turns a linked MIPS test program (a little-endian ELF32 file) into what a
// test loads: a PS-X EXE (the 0x800-byte header, then the image) or the raw
// image. The image runs from the lowest loaded address to the end of the
// last segment, gaps and zeroed data filled with zeros.
//
//   mips_guest_pack exe|raw <program.elf> <output> [stack base]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kHeaderBytes = 0x800;
// Compared with the span from the lowest loaded address to the end of the highest segment, not
// with the sum of segment sizes.
constexpr std::uint32_t kLargestImage = 0x200000;  // all of main RAM

std::uint32_t word(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::uint16_t half(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// Stores low byte first into bytes the caller has already sized; it never grows the vector.
void putWord(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

struct Program {
  std::uint32_t entry = 0;
  std::uint32_t base = 0;
  std::vector<std::uint8_t> image;
};

// Accepts only ELFCLASS32 (byte 4 = 1), little-endian data (byte 5 = 1) and machine 8, which is
// MIPS. It then lays every loadable segment into one zero-filled image based at the lowest segment
// address.
std::optional<Program> readProgram(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open '" + path + "'";
    return std::nullopt;
  }
  const std::vector<std::uint8_t> elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (elf.size() < 0x34 || std::memcmp(elf.data(), "\x7f" "ELF", 4) != 0 || elf[4] != 1 || elf[5] != 1 ||
      half(elf, 0x12) != 8) {
    error = "'" + path + "' is no little-endian 32-bit MIPS ELF file";
    return std::nullopt;
  }
  // e_phoff, e_phentsize and e_phnum. An entry must hold at least the 32 bytes of an Elf32_Phdr,
  // and the product is taken in 64 bits so a large count cannot wrap past the size check.
  const std::uint32_t tableAt = word(elf, 0x1C);
  const std::uint16_t entrySize = half(elf, 0x2A), count = half(elf, 0x2C);
  if (entrySize < 32 || tableAt + std::uint64_t{entrySize} * count > elf.size()) {
    error = "'" + path + "' has a truncated program header table";
    return std::nullopt;
  }
  struct Segment {
    std::uint32_t offset, address, fileBytes, memoryBytes;
  };
  std::vector<Segment> segments;
  std::uint64_t low = UINT64_MAX, high = 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t at = tableAt + std::size_t{entrySize} * i;
    const Segment s{word(elf, at + 4), word(elf, at + 8), word(elf, at + 16), word(elf, at + 20)};
    // p_type 1 is PT_LOAD. A segment with no memory size adds nothing to the image and is ignored,
    // even for low and high.
    if (word(elf, at) != 1 || s.memoryBytes == 0) continue;  // loadable segments only
    // The file part may not exceed the memory part. The 64-bit sum keeps an offset near 4 GiB from
    // wrapping under elf.size().
    if (s.fileBytes > s.memoryBytes || std::uint64_t{s.offset} + s.fileBytes > elf.size()) {
      error = "'" + path + "' has a segment outside the file";
      return std::nullopt;
    }
    segments.push_back(s);
    if (s.address < low) low = s.address;
    // high is an exclusive end kept in 64 bits, so a segment ending exactly at 4 GiB still counts.
    if (std::uint64_t{s.address} + s.memoryBytes > high) high = std::uint64_t{s.address} + s.memoryBytes;
  }
  if (segments.empty() || high - low > kLargestImage) {
    error = "'" + path + "' loads nothing, or more than main RAM holds";
    return std::nullopt;
  }
  Program program;
  program.entry = word(elf, 0x18);
  program.base = static_cast<std::uint32_t>(low);
  // The span is rounded up to whole words: 0x1001 bytes becomes 0x1004. The zero fill covers gaps
  // and each segment's tail beyond its file bytes; where segments overlap, the later one in the
  // table wins.
  program.image.assign(static_cast<std::size_t>((high - low + 3) & ~std::uint64_t{3}), 0);
  for (const Segment& s : segments) {
    std::memcpy(program.image.data() + (s.address - low), elf.data() + s.offset, s.fileBytes);
  }
  return program;
}

// Writes to path.tmp and renames it over the output, so the output is replaced only after a
// complete write.
bool writeWhole(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
  const std::string partial = path + ".tmp";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
      error = "cannot write '" + partial + "'";
      return false;
    }
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    error = "cannot rename '" + partial + "' to '" + path + "'";
    std::remove(partial.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // argv[1] is read only once argc is at least 4. Usage errors exit with 2, other failures with 1.
  if (argc < 4 || argc > 5 || (std::string(argv[1]) != "exe" && std::string(argv[1]) != "raw")) {
    std::fprintf(stderr, "usage: %s exe|raw <program.elf> <output> [stack base]\n", argv[0]);
    return 2;
  }
  std::string error;
  const std::optional<Program> program = readProgram(argv[2], error);
  if (!program) {
    std::fprintf(stderr, "mips_guest_pack: %s\n", error.c_str());
    return 1;
  }
  std::vector<std::uint8_t> out;
  if (std::string(argv[1]) == "exe") {
    // Parsed with base 0, so both hex with 0x and decimal are accepted. Without a fifth argument
    // the field stays 0, and raw output ignores it.
    const std::uint32_t stack = argc == 5 ? static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 0)) : 0;
    // Entry at 0x10, load address at 0x18 and text length at 0x1C are the words readGuestExe reads
    // back; 0x30 takes the stack base.
    out.assign(kHeaderBytes, 0);
    std::memcpy(out.data(), "PS-X EXE", 8);
    putWord(out, 0x10, program->entry);
    putWord(out, 0x18, program->base);
    putWord(out, 0x1C, static_cast<std::uint32_t>(program->image.size()));
    putWord(out, 0x30, stack);
  }
  // In raw mode out is still empty here, so the output is the image alone.
  out.insert(out.end(), program->image.begin(), program->image.end());
  if (!writeWhole(argv[3], out, error)) {
    std::fprintf(stderr, "mips_guest_pack: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
