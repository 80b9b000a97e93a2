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

}  // namespace

InvalidationSpan invalidationSpan(GuestAddressRange written) {
  InvalidationSpan span;
  if (written.begin >= written.end) return span;
  const std::uint64_t length = written.end - written.begin;
  if (length > 0x1FFFFFFF) {
    span.everything = true;
    return span;
  }
  const std::uint64_t start = written.begin & 0x1FFFFFFFu;
  const std::uint64_t end = start + length;
  // The end of the physical space rounds to itself, so no word is lost.
  span.parts[span.count++] = {static_cast<std::uint32_t>(start & ~3ull), roundUpToWord(std::min(end, kPhysicalSpace))};
  if (end > kPhysicalSpace) span.parts[span.count++] = {0, roundUpToWord(end - kPhysicalSpace)};
  return span;
}

void notifyExecutableWrite(Core& core, GuestAddressRange range, ExecutableWriteSource source) {
  if (range.begin >= range.end) return;
  quorin::debug(invalidateLog, "[{:08X},{:08X}) source {}", range.begin, range.end, static_cast<int>(source));
  const InvalidationSpan span = invalidationSpan(range);
  MrecExecutor& executor = core.mrecExecutor();
  if (span.everything) {
    executor.invalidateAll(source);
    return;
  }
  for (std::size_t i = 0; i < span.count; ++i) executor.invalidate(span.parts[i], source);
}

}  // namespace psx::cpu
