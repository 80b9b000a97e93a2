#include "runtime/psx/cpu/executable_write.h"

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/mrec_executor.h"

namespace psx::cpu {
namespace {

constexpr std::uint64_t kPhysicalSpace = 0x20000000;

const quorin::Channel invalidateLog{"invalidate"};

std::uint32_t roundUpToWord(std::uint64_t address) { return static_cast<std::uint32_t>((address + 3) & ~3ull); }

}  // namespace

void notifyExecutableWrite(Core& core, GuestAddressRange range, ExecutableWriteSource source) {
  if (range.begin >= range.end) return;
  quorin::debug(invalidateLog, "[{:08X},{:08X}) source {}", range.begin, range.end, static_cast<int>(source));
  MrecExecutor& executor = core.mrecExecutor();
  const std::uint64_t length = range.end - range.begin;
  if (length > 0x1FFFFFFF) {
    executor.invalidateAll(source);
    return;
  }
  const std::uint64_t start = range.begin & 0x1FFFFFFFu;
  const std::uint64_t end = start + length;
  const std::uint64_t firstEnd = end < kPhysicalSpace ? end : kPhysicalSpace;
  // The end of the physical space rounds to itself, so no word is lost.
  executor.invalidate({static_cast<std::uint32_t>(start & ~3ull), roundUpToWord(firstEnd)}, source);
  if (end > kPhysicalSpace) executor.invalidate({0, roundUpToWord(end - kPhysicalSpace)}, source);
}

}  // namespace psx::cpu
