#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"

// The fuzzer of a title's natives: every override the title's runtime
// registers (taken from the machine's dispatcher, so a new native is
// covered by its registration alone), called as the executor calls it on a
// machine whose RAM, scratchpad, registers and GTE are random. Seeds come in
// three families by seed mod 3: random words (guest code included),
// plausible ones (pointers into RAM and the scratchpad, small counts; every
// guest routine a native calls returns at once) and hostile ones (the ends
// of RAM and the scratchpad, device registers, extreme values, mixed with
// plausible words). A seed's memory is the same for each native; the
// registers and GTE differ. Each seed runs on a fresh machine, so a seed's
// calls do not depend on the seeds before it.
//
// Each call runs in a child process under a bound of CPU time, so a crash,
// an abort, a process exit, a sanitizer's report (writes outside guest
// memory show in the sanitizer build) or a hang ends only the child: the
// supervisor notes it against the native and the seed and goes on with the
// next call. In the plausible and hostile families, whose guest callees keep
// the calling convention themselves, a call that returns is checked for
// the discipline its guest caller relies on: s0-s7, fp, sp, gp and ra as at
// entry, the return at ra, and the caller's stack frame above the argument
// slots untouched by the native (a word it changed is checked again in a
// call with sp at a second copy of the frame, so that only stores that
// follow sp count). A native that
// keeps the guest's sp in a save area, as its routine does, can write the
// frame through a guest pointer that aliases that area; such calls, told by
// a pointer into the frame left in guest memory by either call, are
// counted, not reported.
//
// A title's program is one line:
//
//   int main(int argc, char** argv) {
//     return test_support::nativeFuzzMain(argc, argv, test_support::fuzzTitle<zolte1::Runtime>("zolte1"));
//   }
//
// Arguments: [seeds [first-seed]], else ZOLTE_NATIVE_FUZZ_SEEDS and
// ZOLTE_NATIVE_FUZZ_SEED; ZOLTE_NATIVE_FUZZ_ONLY names one native;
// ZOLTE_NATIVE_FUZZ_CALL_SECONDS is the CPU bound of one call;
// ZOLTE_NATIVE_FUZZ_VERBOSE lists every native's calls and exits.
namespace test_support {

// Where a native's first call has its stack, and where a second call has it
// when the first changed the caller's frame; the caller's frame lies at both
// in both calls.
inline constexpr std::uint32_t kFuzzStack = 0x801D0000;
inline constexpr std::uint32_t kFuzzMovedStack = 0x801C0000;

// A machine with a title's natives installed.
class FuzzMachine {
 public:
  virtual ~FuzzMachine() = default;
  virtual Core& core() = 0;
};

struct FuzzTitle {
  std::string name;
  std::function<std::unique_ptr<FuzzMachine>()> make;
};

// One code image over all of a title's code, for its natives to install in.
void activateFuzzImage(Core& core);

// A Game of the title with its runtime's overrides registered over the one
// image, as its boot leaves them.
template <typename Runtime>
class TitleFuzzMachine final : public FuzzMachine {
 public:
  TitleFuzzMachine() {
    activateFuzzImage(core());
    runtime_.registerOverrides(game_);
  }
  Core& core() override { return *game_.core; }

 private:
  Runtime runtime_;
  Game game_{runtime_};
};

template <typename Runtime>
FuzzTitle fuzzTitle(std::string name) {
  return {std::move(name), [] { return std::make_unique<TitleFuzzMachine<Runtime>>(); }};
}

int nativeFuzzMain(int argc, char** argv, const FuzzTitle& title);

}  // namespace test_support
