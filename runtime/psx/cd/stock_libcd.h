#pragma once

class Core;

namespace psx::cd {

// The native answers to a title's stock CD library routines. Stand-in: only
// the two questions the BIOS interrupt poll asks, with the plain variant's
// answers (nothing is delivered on interrupts).
class StockLibcd {
 public:
  virtual ~StockLibcd() = default;
  virtual bool deliversOnInterrupt() const { return false; }
  // 1 or 2 when delivered or nothing was owed; 3 when the guest's ready
  // callback did not complete.
  virtual int deliverOnInterrupt(Core&) const { return 0; }
};

}  // namespace psx::cd
