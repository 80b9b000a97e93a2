#pragma once

namespace psx::platform {

// One machine's block of a procedural device core: made with the instance,
// freed with it (a bound block is unbound first by the core's free), and
// made the core's current block by bind(). Each instantiation remembers
// which instance it bound last. Main thread only.
template <typename State, State* (*kNew)(), void (*kFree)(State*), auto kBind, void (*kPower)()>
class VeruroDeviceInstance {
 public:
  VeruroDeviceInstance() : state_(kNew()) {}
  ~VeruroDeviceInstance() {
    if (bound_ == this) bound_ = nullptr;
    kFree(state_);
  }
  VeruroDeviceInstance(const VeruroDeviceInstance&) = delete;
  VeruroDeviceInstance& operator=(const VeruroDeviceInstance&) = delete;

  void bind() {
    kBind(state_);
    bound_ = this;
  }
  // Power-on reset of this block, which it binds first.
  void power() {
    bind();
    kPower();
    powered = true;
  }
  State* state() const { return state_; }
  // The instance whose block was bound last, none once it is gone.
  static VeruroDeviceInstance* bound() { return bound_; }

  // Powered once, on the first binding for a machine.
  bool powered = false;

 private:
  State* state_;
  static inline VeruroDeviceInstance* bound_ = nullptr;
};

}  // namespace psx::platform
