/*
 * Builds a CHD test disc inside a temporary directory. The spec's tree is copied there along with
 * a zero-filled placeholder for each XA file, and genisoimage turns the result into an ISO.
 * writeDataTrack then recodes the ISO's sectors as raw Mode 2 sectors: XA sectors go where the
 * ISO's directory puts the placeholders, and the spec's raw sectors go in by LBA. Each audio track
 * gets a bin of its own, a CUE sheet ties the bins together, and chdman writes the CHD. The steps
 * run in that order and stop at the first failure, leaving its message in `error`.
 */
#include "tests/support/disc_image.h"

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "runtime/psx/cd/iso9660.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace test_support {
namespace {

namespace fs = std::filesystem;

// Two seconds at the 75 frames a second msfText counts in. It is both the number of sectors
// written before LBA 0 when the data pregap is held and the INDEX 01 offset ("00:02:00") the cue
// sheet gives for it.
constexpr std::int32_t kDataPregap = 150;

// Tries each colon-separated PATH entry in order and returns the first candidate that access()
// reports executable. When PATH is unset it searches /usr/bin and /bin.
std::optional<std::string> findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    const std::string candidate = std::string(dirs.substr(0, colon)) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    // With no colon left, the entry just tried was the last one, so the view empties and the loop
    // ends.
    dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
  }
  return std::nullopt;
}

// Frames become minutes:seconds:frames at 75 frames a second and 4,500 a minute. For example, 150
// gives "00:02:00", and 4,575 gives 4575/4500 = 1, 4575/75 % 60 = 1 and 4575 % 75 = 0, so
// "01:01:00".
std::string msfText(std::int32_t frames) {
  return fmt::format("{:02}:{:02}:{:02}", frames / 4500, frames / 75 % 60, frames % 75);
}

bool stageTree(const DiscSpec& spec, const std::string& staged, std::string& error) {
  std::error_code ec;
  fs::create_directories(staged, ec);
  // An empty tree leaves only the empty staged directory, so the disc holds just the XA
  // placeholders.
  if (!ec && !spec.tree.empty()) fs::copy(spec.tree, staged, fs::copy_options::recursive, ec);
  if (ec) {
    error = fmt::format("cannot stage '{}': {}", spec.tree, ec.message());
    return false;
  }
  // Placeholders reserve the XA files' sectors; their contents come later.
  for (const XaFile& xa : spec.xaFiles) {
    const fs::path file = fs::path(staged) / xa.path;
    // A tree file at the same path would replace the placeholder, and its size would then fail the
    // size check in writeDataTrack.
    if (fs::exists(file)) {
      error = fmt::format("XA file '{}' is also in the tree", xa.path);
      return false;
    }
    fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary);
    out << std::string(xa.sectors.size() * kForm1Payload, '\0');
    // `ec` here can only come from create_directories just above, because earlier errors already
    // returned.
    if (ec || !out) {
      error = fmt::format("cannot write the placeholder of '{}'", xa.path);
      return false;
    }
  }
  return true;
}

void put(std::ofstream& out, std::span<const std::uint8_t> bytes) {
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Track 1: the ISO's sectors as Form 1 data, with the XA files' sectors in
// place of their placeholders.
bool writeDataTrack(const DiscSpec& spec, const std::string& iso, const std::string& bin, std::string& error) {
  // genisoimage's output must be whole sectors and not empty before it can be split into LBAs.
  const std::string image = readText(iso);
  if (image.empty() || image.size() % kForm1Payload != 0) {
    error = fmt::format("genisoimage wrote {} bytes to '{}'", image.size(), iso);
    return false;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.data());
  const auto sectors = static_cast<std::int32_t>(image.size() / kForm1Payload);
  // Serves ISO sectors to findIsoFile by LBA and refuses any LBA outside the image.
  const psx::cd::SectorReader readIso = [&](std::int32_t lba, std::uint8_t* out) {
    if (lba < 0 || lba >= sectors) return false;
    std::copy_n(bytes + static_cast<std::size_t>(lba) * kForm1Payload, kForm1Payload, out);
    return true;
  };
  std::map<std::int32_t, const XaSector*> xaSectors;
  for (const XaFile& xa : spec.xaFiles) {
    const auto found = psx::cd::findIsoFile(readIso, xa.path, static_cast<std::uint32_t>(sectors));
    // The directory entry's size must equal the placeholder's exact byte count. Anything else
    // means the name resolved to some other file.
    if (!found || found->size != xa.sectors.size() * kForm1Payload) {
      error = fmt::format("XA file '{}' not found in the image", xa.path);
      return false;
    }
    // The XA file's i-th sector is taken to be at the entry's LBA plus i.
    for (std::size_t i = 0; i < xa.sectors.size(); ++i) {
      xaSectors[found->lba + static_cast<std::int32_t>(i)] = &xa.sectors[i];
    }
  }

  std::ofstream out(bin, std::ios::binary);
  // A held pregap puts Form 2 sectors with empty payloads at LBAs -150 to -1 ahead of LBA 0. This
  // matches the INDEX 00/INDEX 01 pair cueSheet writes for it.
  if (spec.dataPregapHeld) {
    for (std::int32_t lba = -kDataPregap; lba < 0; ++lba) {
      put(out, mode2Sector(lba, {.submode = kSubmodeForm2}, {}));
    }
  }
  for (std::int32_t lba = 0; lba < sectors; ++lba) {
    const auto raw = spec.rawSectors.find(lba);
    const auto xa = xaSectors.find(lba);
    // A raw sector given for an LBA wins over an XA sector, and an XA sector wins over the ISO's
    // own data, which is wrapped with a default subheader.
    if (raw != spec.rawSectors.end()) {
      put(out, raw->second);
    } else if (xa != xaSectors.end()) {
      put(out, mode2Sector(lba, xa->second->subheader, xa->second->payload));
    } else {
      put(out, mode2Sector(lba, {}, {bytes + static_cast<std::size_t>(lba) * kForm1Payload, kForm1Payload}));
    }
  }
  // The stream's failure state persists, so one check after the last write catches a failure in
  // any earlier write.
  if (!out) error = fmt::format("cannot write '{}'", bin);
  return static_cast<bool>(out);
}

// The held pregap comes first as zero sectors, then the PCM, then zero padding to whole raw
// sectors. (R - n % R) % R adds nothing when n is already a multiple of R, and adds R - 1 bytes
// when n is R + 1.
bool writeAudioTrack(const AudioTrack& track, const std::string& bin, std::string& error) {
  std::ofstream out(bin, std::ios::binary);
  if (track.pregapHeld) out << std::string(static_cast<std::size_t>(track.pregapFrames) * kRawSector, '\0');
  put(out, track.pcm);
  out << std::string((kRawSector - track.pcm.size() % kRawSector) % kRawSector, '\0');
  if (!out) error = fmt::format("cannot write '{}'", bin);
  return static_cast<bool>(out);
}

// Gives one FILE per track, numbered to match the bin names. A held pregap is inside the file, so
// INDEX 00 starts the file and INDEX 01 follows after the pregap. Otherwise PREGAP declares
// silence the file does not hold, and only when there is some.
std::string cueSheet(const DiscSpec& spec) {
  std::string cue = "FILE \"track01.bin\" BINARY\n  TRACK 01 MODE2/2352\n";
  cue += spec.dataPregapHeld ? "    INDEX 00 00:00:00\n    INDEX 01 " + msfText(kDataPregap) + "\n"
                             : "    INDEX 01 00:00:00\n";
  for (std::size_t i = 0; i < spec.audioTracks.size(); ++i) {
    const AudioTrack& track = spec.audioTracks[i];
    cue += fmt::format("FILE \"track{:02}.bin\" BINARY\n  TRACK {:02} AUDIO\n", i + 2, i + 2);
    if (track.pregapHeld) {
      cue += "    INDEX 00 00:00:00\n    INDEX 01 " + msfText(track.pregapFrames) + "\n";
    } else {
      if (track.pregapFrames > 0) cue += "    PREGAP " + msfText(track.pregapFrames) + "\n";
      cue += "    INDEX 01 00:00:00\n";
    }
  }
  return cue;
}

}  // namespace

// The child gets 120 seconds. A child that did not exit, or that exited with a nonzero status,
// counts as a failure, and its stderr goes into `error`.
bool runProgram(const std::string& name, std::vector<std::string> args, std::string& error) {
  const auto program = findProgram(name);
  if (!program) {
    error = fmt::format("{} is not on PATH (scripts/bootstrap.sh installs it)", name);
    return false;
  }
  const ChildResult result = runChild({.program = *program, .args = std::move(args), .timeout_seconds = 120});
  if (!result.exited || result.exit_code != 0) {
    error = fmt::format("{} failed (exit {}, signal {}): {}", name, result.exit_code, result.signal, result.err);
    return false;
  }
  return true;
}

bool buildDisc(const DiscSpec& spec, const std::string& chdPath, std::string& error) {
  const TempDir work;
  const std::string staged = work.file("tree");
  const std::string iso = work.file("image.iso");
  if (!stageTree(spec, staged, error)) return false;
  // The ISO must exist before writeDataTrack reads it back.
  if (!runProgram("genisoimage", {"-quiet", "-V", "ZOLTE", "-o", iso, staged}, error)) return false;
  if (!writeDataTrack(spec, iso, work.file("track01.bin"), error)) return false;
  for (std::size_t i = 0; i < spec.audioTracks.size(); ++i) {
    if (!writeAudioTrack(spec.audioTracks[i], work.file(fmt::format("track{:02}.bin", i + 2)), error)) return false;
  }
  const std::string cue = work.file("disc.cue");
  writeText(cue, cueSheet(spec));

  std::vector<std::string> args = {"createcd", "-f", "-i", cue, "-o", chdPath};
  // Hunk size and codec flags are passed only when the spec sets them, so chdman otherwise chooses
  // its own.
  if (spec.hunkBytes != 0) args.insert(args.end(), {"-hs", std::to_string(spec.hunkBytes)});
  if (!spec.compression.empty()) args.insert(args.end(), {"-c", spec.compression});
  return runProgram("chdman", std::move(args), error);
}

// Uses the throwing std::filesystem overloads, so a directory that cannot be created raises
// filesystem_error rather than returning.
void writeTree(const std::string& root, const std::map<std::string, std::string>& files) {
  fs::create_directories(root);
  for (const auto& [relative, bytes] : files) {
    const fs::path path = fs::path(root) / relative;
    fs::create_directories(path.parent_path());
    writeText(path.string(), bytes);
  }
}

}  // namespace test_support
