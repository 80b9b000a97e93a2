/*
 * Records each dispatched guest entry pc under the catalog image that owns it and keeps a JSON
 * report file current. A bitmap over RAM word addresses makes repeat pcs cheap. New pcs are
 * resolved through the catalog and written in batches of 64, plus once on construction and once,
 * marked complete, on destruction. A catalog revision change clears the bitmap so that every pc is
 * classified again.
 */
#include "runtime/psx/cpu/function_reach.h"

#include <fmt/format.h>

#include "quorin/log.h"
#include "quorin/text.h"
#include "runtime/psx/cpu/image_catalog.h"
#include "runtime/psx/platform/fs.h"

namespace psx::cpu {

FunctionReach::FunctionReach(const ImageCatalog& catalog, std::string reportPath)
    : catalog_(catalog), reportPath_(std::move(reportPath)), catalogRevision_(catalog.revision()) {
  quorin::info("reach", "ARMED: recording every dispatched guest entry by image; report {}", reportPath_);
  // An incomplete report exists from the start, so a run that never reaches the destructor still
  // leaves a file.
  writeReport(false);
}

FunctionReach::~FunctionReach() {
  std::size_t pcs = 0;
  for (const auto& [image, set] : images_) pcs += set.size();
  quorin::info("reach", "summary: {} distinct entry pc(s) across {} image(s); {} dispatch(es) to a pc outside every image",
               pcs, images_.size(), unowned_);
  writeReport(true);
}

void FunctionReach::observeSlow(std::uint32_t pc) {
  if (catalogChanged()) {
    // Images were activated or retired: every pc is classified again.
    catalogRevision_ = catalog_.revision();
    flush();
    seen_.fill(0);
  }
  // Only the low 29 bits address memory; pcs past the RAM window count as unowned and never touch
  // the bitmap.
  const std::uint32_t physical = pc & 0x1FFFFFFF;
  if (physical > kRamEnd) {
    ++unowned_;
    return;
  }
  if (seenBefore(physical)) return;
  // One bit per word: entry physical>>8, bit (physical>>2)&63; e.g. 0x80010010 gives physical
  // 0x10010, entry 0x100, bit 4.
  seen_[physical >> 8] |= std::uint64_t{1} << ((physical >> 2) & 63);
  const std::optional<ImageIdentity> image = catalog_.resolve(pc);
  const std::optional<ImageDescription> description = image ? catalog_.describe(*image) : std::nullopt;
  if (!description) {
    ++unowned_;
    return;
  }
  // The insert fails for a pc already listed under this image, so only new entries count toward
  // the next write.
  if (!images_[{description->name, description->content}].insert(pc).second) return;
  if (++pending_ >= kPcsPerWrite) flush();
}

void FunctionReach::flush() {
  if (pending_ == 0) return;
  pending_ = 0;
  writeReport(false);
}

bool FunctionReach::writeReport(bool complete) const {
  const std::string text = reportJson(complete);
  std::string error;
  if (!Fs::writeFile(reportPath_, text.data(), text.size(), error)) {
    quorin::error("reach", "could not write the report: {}", error);
    return false;
  }
  return true;
}

std::string FunctionReach::reportJson(bool complete) const {
  std::string text = fmt::format("{{\"complete\": {}, \"unowned_dispatches\": {}, \"images\": [", complete, unowned_);
  bool firstImage = true;
  for (const auto& [image, pcs] : images_) {
    text += firstImage ? "\n  " : ",\n  ";
    firstImage = false;
    text += fmt::format("{{\"name\": {}, \"content\": \"0x{:016X}\", \"pcs\": [", quorin::text::json_quote(image.first),
                        image.second);
    bool firstPc = true;
    for (const std::uint32_t pc : pcs) {
      text += fmt::format("{}\"0x{:08X}\"", firstPc ? "" : ", ", pc);
      firstPc = false;
    }
    text += "]}";
  }
  return text + "\n]}\n";
}

}  // namespace psx::cpu
