#include "runtime/psx/cpu/executable_write.h"

#include <algorithm>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/mrec_executor.h"

namespace psx::cpu {
namespace {

constexpr std::uint64_t kPhysicalSpace = 0x20000000;

const quorin::Channel invalidateLog{"invalidate"};

std::uint32_t roundUpToWord(std::uint64_t address) { return static_cast<std::uint32_t>((address + 3) & ~3ull); }

// Hands each physical part of a written range, widened to whole words, to
// `part`, or calls `everything`. Every store of the machine comes through
// here, so the parts go straight to their receiver, never through memory.
template <typename Part, typename Everything>
[[gnu::always_inline]] inline void splitWritten(GuestAddressRange written, Part&& part, Everything&& everything) {
  if (written.begin >= written.end) return;
  const std::uint64_t length = written.end - written.begin;
  if (length > 0x1FFFFFFF) [[unlikely]] {
    everything();
    return;
  }
  const std::uint64_t start = written.begin & 0x1FFFFFFFu;
  const std::uint64_t end = start + length;
  // The end of the physical space rounds to itself, so no word is lost.
  part(GuestAddressRange{static_cast<std::uint32_t>(start & ~3ull), roundUpToWord(std::min(end, kPhysicalSpace))});
  if (end > kPhysicalSpace) [[unlikely]] part(GuestAddressRange{0, roundUpToWord(end - kPhysicalSpace)});
}

}  // namespace

InvalidationSpan invalidationSpan(GuestAddressRange written) {
  InvalidationSpan span;
  splitWritten(
      written, [&](GuestAddressRange part) { span.parts[span.count++] = part; }, [&] { span.everything = true; });
  return span;
}

bool executableWritesLogged() { return invalidateLog.enabled(); }

void notifyExecutableWrite(Core& core, GuestAddressRange range, ExecutableWriteSource source) {
  if (range.begin >= range.end) return;
  quorin::debug(invalidateLog, "[{:08X},{:08X}) source {}", range.begin, range.end, static_cast<int>(source));
  MrecExecutor& executor = core.mrecExecutor();
  splitWritten(
      range, [&](GuestAddressRange part) { executor.invalidate(part, source); },
      [&] { executor.invalidateAll(source); });
}

}  // namespace psx::cpu
