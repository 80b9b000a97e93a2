// Natives whose calling discipline the fuzzer's judgement is known for: a
// title of them, fuzzed as a real title is, shows that a store by sp into
// the caller's frame is reported and that stores through guest pointers
// that happen to name both of the calls' frames are not.
#include <cstdint>

#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/cpu/native_override.h"
#include "runtime/psx/game/game.h"
#include "tests/support/bare_title.h"
#include "tests/support/native_fuzz.h"

namespace {

constexpr unsigned kSp = 29;
constexpr std::uint32_t kFrameWord = 60;
// The stack's RAM seen through its mirror at 4 MiB, as guest data can name it.
constexpr std::uint32_t kMirror = 0x00400000;

void stores_by_sp(Core& core) {
  core.mem_w32(core.gpr[kSp] + kFrameWord, 0x5EED0001, psx::cpu::ExecutableWriteSource::kMappedStore);
}

// A counter kept in two records that guest pointers, one through a RAM
// mirror, place over the two stacks' frames: what it stores there depends on
// what the frame holds, not on sp. It stops at its top, so a record can be
// left as it was.
void counts_in_both_frames(Core& core) {
  for (const std::uint32_t record : {(test_support::kFuzzStack & 0x1FFFFFFFu) | kMirror, test_support::kFuzzMovedStack}) {
    const std::uint32_t count = core.mem_r32(record + kFrameWord);
    if (count < 0xF0000000u) {
      core.mem_w32(record + kFrameWord, count + 1, psx::cpu::ExecutableWriteSource::kMappedStore);
    }
  }
}

class ProbeTitle final : public test_support::BareTitle {
 public:
  void registerOverrides(Game& game) override {
    psx::cpu::installNativeOverride(*game.core, 0x80010000, "stores_by_sp", &stores_by_sp,
                                    psx::cpu::NativeReturn::Value);
    psx::cpu::installNativeOverride(*game.core, 0x80010100, "counts_in_both_frames", &counts_in_both_frames,
                                    psx::cpu::NativeReturn::Value);
  }
};

}  // namespace

int main(int argc, char** argv) {
  return test_support::nativeFuzzMain(argc, argv, test_support::fuzzTitle<ProbeTitle>("probes"));
}
