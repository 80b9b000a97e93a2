#include "runtime/psx/boot/own_disc.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <tuple>

#include "quorin/log.h"
#include "runtime/psx/catalog/disc_identity.h"
#include "runtime/psx/cd/disc.h"
#include "runtime/psx/host/title_identity.h"

namespace psx::host {
namespace {

namespace fs = std::filesystem;

// Files judged and kept for the run: every title session searches again,
// and a judgement reads the whole boot file.
constexpr std::size_t kMaxFindings = 32;

// What a candidate turned out to be, without the executable's bytes.
struct Finding {
  DiscKind kind = DiscKind::kNoFile;
  std::string serial;  // kTitle: the identified title's
  std::string displayTitle;
  std::string reason;
};

// A file replaced during the run is judged again.
struct FindingKey {
  std::string path;
  std::uintmax_t size = 0;
  fs::file_time_type modified;
  const TitleIdentity* titles = nullptr;
  std::size_t titleCount = 0;

  bool operator<(const FindingKey& other) const {
    return std::tie(path, size, modified, titles, titleCount) <
           std::tie(other.path, other.size, other.modified, other.titles, other.titleCount);
  }
};

struct Findings {
  std::mutex mutex;
  std::map<FindingKey, Finding> kept;
};

Findings& findings() {
  static Findings instance;
  return instance;
}

Finding judge(const std::string& path, std::span<const TitleIdentity> titles) {
  const DiscVerdict verdict = identifyDisc(path, titles);
  Finding found{verdict.kind, {}, {}, verdict.reason};
  if (verdict.identified()) {
    found.serial = verdict.title->serial;
    found.displayTitle = verdict.title->displayTitle;
  }
  return found;
}

Finding identify(const std::string& path, std::span<const TitleIdentity> titles) {
  std::error_code ec;
  FindingKey key{fs::absolute(path, ec).lexically_normal().string(), 0, {}, titles.data(), titles.size()};
  if (!ec) key.size = fs::file_size(key.path, ec);
  if (!ec) key.modified = fs::last_write_time(key.path, ec);
  // No file to read, or none that can be sized: told apart quickly, and
  // not worth keeping.
  if (ec) return judge(path, titles);
  Findings& cache = findings();
  {
    std::lock_guard lock(cache.mutex);
    if (const auto at = cache.kept.find(key); at != cache.kept.end()) return at->second;
  }
  Finding found = judge(path, titles);
  std::lock_guard lock(cache.mutex);
  if (cache.kept.size() >= kMaxFindings) cache.kept.clear();
  cache.kept.insert_or_assign(std::move(key), found);
  return found;
}

bool isOwnDisc(const psx::cd::DiscCandidate& candidate, const TitleIdentity& title,
               std::span<const TitleIdentity> titles) {
  const Finding found = identify(candidate.path, titles);
  if (found.kind != DiscKind::kTitle) {
    quorin::warn("disc", "{} does not read {} (from {}): {}", title.displayTitle, candidate.path, candidate.origin,
                 found.reason);
    return false;
  }
  if (found.serial == title.serial) return true;
  // Expected wherever one game's disc serves several: each drop-in, say.
  quorin::info("disc", "{} does not read {} (from {}): it is {}'s disc", title.displayTitle, candidate.path,
               candidate.origin, found.displayTitle);
  return false;
}

}  // namespace

void keepToOwnDisc(psx::cd::Disc& disc, const TitleIdentity& title, std::span<const TitleIdentity> titles) {
  if (title.discFileName.empty()) return;
  disc.setCandidateCheck([&title, titles](const psx::cd::DiscCandidate& candidate) {
    return isOwnDisc(candidate, title, titles);
  });
}

}  // namespace psx::host
