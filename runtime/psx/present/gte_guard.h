#pragma once
#include "runtime/psx/cpu/gte.h"

namespace psx::present {

// The whole GTE of a machine, put back as it was when the guard ends: a
// redraw may load matrices and run commands at will.
class GteGuard {
 public:
  explicit GteGuard(psx::cpu::Gte& gte) : gte_(gte), saved_(gte.saveRaw()) {}
  ~GteGuard() { gte_.restoreRaw(saved_); }
  GteGuard(const GteGuard&) = delete;
  GteGuard& operator=(const GteGuard&) = delete;

 private:
  psx::cpu::Gte& gte_;
  psx::cpu::GteRawState saved_;
};

}  // namespace psx::present
