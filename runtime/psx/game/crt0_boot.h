#pragma once
#include <cstdint>
#include <string>
#include <string_view>

class Core;

// The boot executable's start-up routine is not run as guest code: its first
// instructions are read, what they would do is derived and done natively, and
// only the C library initialisation it ends by calling runs as guest code.
// A routine of another shape is refused before any guest state changes.
namespace psx::game {

struct Crt0Image {
  std::uint32_t entry = 0;  // guest address of the start-up routine
};

// What reading the routine found; each finding counts only when resolved.
struct Crt0Scan {
  std::string stopReason = "scan limit";  // "scan limit", "jr", "break" or "jal (libcInit)"
  std::uint32_t instructions = 0;  // words examined, zero words included
  std::uint32_t zeroWords = 0;
  std::uint32_t bssZeroLo = 0;
  std::uint32_t bssZeroHi = 0;
  std::uint32_t stackTopBase = 0;  // the address of the word sp is made from
  std::int32_t stackBias = 0;
  std::uint32_t stackTopBase2 = 0;  // the address of the word the heap's end is made from
  std::uint32_t heapBase = 0;
  std::uint32_t gp = 0;
  std::uint32_t libcInit = 0;
  std::uint32_t heapSizeStore = 0;
  std::uint32_t heapBaseStore = 0;
  bool bssZeroLoResolved = false;
  bool bssZeroHiResolved = false;
  bool stackTopBaseResolved = false;
  bool stackBiasResolved = false;
  bool stackTopBase2Resolved = false;
  bool heapBaseResolved = false;
  bool gpResolved = false;
  bool libcInitResolved = false;
  bool prologueResolved = false;
  bool hasHeapSizeStore = false;
  bool hasHeapBaseStore = false;
  bool a1Live = false;
  bool delaySlot = false;  // the call's delay slot adds 4 to a0
  bool initHeapThunk = false;  // the call goes to a thunk of the BIOS InitHeap

  // The unresolved findings' names joined by ", "; empty when all are known.
  std::string unresolved() const;
};

struct Crt0Plan {
  bool valid = false;
  std::uint32_t bssBegin = 0;
  std::uint32_t bssEnd = 0;
  std::uint32_t sp = 0;  // fp too
  std::uint32_t gp = 0;
  std::uint32_t a0 = 0;
  std::uint32_t a1 = 0;
  std::uint32_t libcInit = 0;
  bool hasHeapSizeStore = false;
  std::uint32_t heapSizeStore = 0;
  bool hasHeapBaseStore = false;
  std::uint32_t heapBaseStore = 0;
  std::uint32_t heapBase = 0;  // physical
};

// Reads at most 96 words from `entry`; changes nothing.
Crt0Scan scanCrt0(Core& core, std::uint32_t entry);

// The two words are those at the scan's two stack-top addresses. Logs the
// plan, or why it is refused, on "crt0" with `name` before each message.
Crt0Plan planCrt0(const Crt0Scan& scan, std::uint32_t stackTopWord, std::uint32_t stackTopWord2,
                  std::string_view name);

class Crt0Boot {
 public:
  explicit Crt0Boot(Crt0Image image) : image_(image) {}
  // False, logged, when the routine cannot be planned (nothing changed) or
  // the C library initialisation it calls does not return.
  bool run(Core& core) const;

 private:
  Crt0Image image_;
};

}  // namespace psx::game
