#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

class Core;

namespace psx::gte {
struct ProjectedVertex;
}

namespace psx::present {

struct VramCopy;

// The sandbox in which a title re-runs its own draw code for an in-between
// frame, leaving no trace: guest stores are rolled back unless kept, host
// packets added inside are dropped, the CPU, coprocessor-0, GTE, writer
// latch and BIOS interrupt state are put back, and a run that would touch a
// device is stopped there and refused. Lives on the stack of one replay.
class GuestRedraw {
 public:
  // How a call enters guest code.
  enum class Call : std::uint8_t {
    kRoutine = 0,   // the guest routine itself, even where a native one replaces it
    kDispatch = 1,  // through the native dispatcher, so a native replacement takes part
    kResume = 2,    // from a pc until a stop address
  };
  // A stretch dispatchTo steps over: execution stops at `stop`, the callback
  // (when given) runs, and execution resumes at `resume`, or at the return
  // address the guest holds at the stop when `resume` is 0.
  struct Skip {
    std::uint32_t stop = 0;
    std::uint32_t resume = 0;
    std::function<void()> callback;
  };

  explicit GuestRedraw(Core& core);
  ~GuestRedraw();
  GuestRedraw(const GuestRedraw&) = delete;
  GuestRedraw& operator=(const GuestRedraw&) = delete;

  // Stores to this span survive the sandbox; fatal outside guest storage.
  void keep(std::uint32_t address, std::uint32_t size);
  // From now on every store is rolled back, kept spans or not.
  void keepNothing();
  // Host services whose effects the real frame already applied: a call of
  // one returns at once without refusing the redraw. Each must be a host
  // service; guest code is a broken contract.
  void applied(std::span<const std::uint32_t> callees);

  // Stores for this redraw only.
  void writeWord(std::uint32_t address, std::uint32_t value);
  void writeHalf(std::uint32_t address, std::uint16_t value);
  void writeByte(std::uint32_t address, std::uint8_t value);
  // A projected vertex word with its place, as a native renderer stores it.
  void writeVertex(std::uint32_t address, const psx::gte::ProjectedVertex& vertex);
  // A copy packet's source, destination and size words from `address` on,
  // each with the place its sub-pixel offsets say.
  void writeCopy(std::uint32_t address, const VramCopy& copy);

  // Each runs a routine with up to four arguments from a0 on and answers
  // whether it returned without touching a device.
  bool run(std::uint32_t entry, std::span<const std::uint32_t> arguments);
  bool dispatch(std::uint32_t entry, std::span<const std::uint32_t> arguments);
  // Runs from `entry` until `stop`, stepping over each skip in turn; the
  // stack pointer and return address end as they began.
  bool dispatchTo(std::uint32_t entry, std::uint32_t stop, std::span<const std::uint32_t> arguments,
                  std::span<const Skip> skips);
  // One leg from `resume` (from `entry` when 0) until `stop`; the stack
  // pointer and return address end as they began.
  bool resumeTo(std::uint32_t entry, std::uint32_t resume, std::uint32_t stop);

 private:
  struct Saved;

  bool call(std::uint32_t entry, std::span<const std::uint32_t> arguments, Call kind, std::uint32_t stop,
            std::uint32_t resume);

  Core& core_;
  std::unique_ptr<Saved> saved_;
};

}  // namespace psx::present
