#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/psx/cpu/execution_budget.h"
#include "runtime/psx/cpu/execution_result.h"
#include "runtime/psx/cpu/guest_call.h"
#include "runtime/psx/cpu/native_key.h"

class Core;

namespace psx::platform {
class BlobReader;
class BlobWriter;
}  // namespace psx::platform

namespace psx::cpu {

enum class CallStatus : std::uint8_t { kCompleted = 0, kSuspended = 1, kFailed = 2 };

// The outcome of one host turn of a resumable call.
struct CallStep {
  CallStatus status = CallStatus::kFailed;
  std::uint32_t pc = 0;
  std::uint32_t turns = 0;
  std::uint64_t cycles = 0;
  std::uint32_t v0 = 0;  // on completion
  std::string message;
  ExecutionExitReason exitReason = ExecutionExitReason::kBudgetExhausted;
};

// One guest call spread over host turns: a turn that ends at a frame
// boundary or with its budget used up suspends the call with the guest's
// registers saved, and the next turn resumes it there. A suspended call can
// be patched register by register, saved and loaded.
class ResumableGuestCall {
 public:
  static constexpr std::uint32_t kDefaultTurnCap = 8;

  // A second call while one is active, or an entry in no code image, stops
  // the process. The guest's ra becomes the return address.
  void begin(Core& core, std::string owner, GuestCallSite site, std::uint32_t turnCap = kDefaultTurnCap);
  // With a key, the guest original of that override runs with the override
  // switched off. Without a budget, one turn's.
  CallStep advance(std::optional<NativeKey> key, std::optional<ExecutionBudget> budget = std::nullopt);
  // Runs turns back to back until the call completes; answers v0. A failed
  // turn stops the process.
  std::uint32_t callToReturn(std::optional<NativeKey> key);

  // Registers 0 to 31 of the block the next turn starts from; only between
  // turns, otherwise the process stops.
  std::uint32_t suspendedRegister(unsigned index) const;
  void setSuspendedRegister(unsigned index, std::uint32_t value);

  void save(psx::platform::BlobWriter& writer) const;
  // Leaves the call as it was when the bytes do not decode.
  bool load(Core& core, psx::platform::BlobReader& reader, std::string& error);

  bool active() const { return active_; }
  std::uint32_t entry() const { return site_.entry; }
  std::uint32_t turns() const { return turns_; }
  std::uint64_t cycles() const { return cycles_; }
  std::uint32_t resumePc() const { return resumePc_; }

 private:
  // General registers 0 to 31, HI, LO, pc.
  using RegisterBlock = std::array<std::uint32_t, 35>;
  void requireSuspended(unsigned index) const;

  Core* core_ = nullptr;
  std::string owner_;
  GuestCallSite site_;
  std::uint32_t resumePc_ = 0;
  std::uint32_t turnCap_ = kDefaultTurnCap;
  std::uint32_t turns_ = 0;
  std::uint64_t cycles_ = 0;
  RegisterBlock saved_{};
  bool active_ = false;
};

// A call of its own run to completion with callToReturn.
std::uint32_t callGuestToReturnResuming(Core& core, std::string owner, std::uint32_t entry,
                                        std::uint32_t returnAddress, std::optional<NativeKey> key,
                                        std::uint32_t turnCap = ResumableGuestCall::kDefaultTurnCap);
// The same for the guest original at address, keyed by the newest image
// holding it.
std::uint32_t callOriginalResumingToReturn(Core& core, std::string owner, std::uint32_t address,
                                           std::uint32_t returnAddress,
                                           std::uint32_t turnCap = ResumableGuestCall::kDefaultTurnCap);
// Runs the original of key from the guest's current ra until it completes or
// ends a turn for another reason than its budget (a frame boundary, say).
ExecutionResult callOriginalResumingToExit(Core& core, std::string owner, const NativeKey& key);

}  // namespace psx::cpu
