/*
 * Reads, writes and blends whole sets of GTE control registers. The blend starts from the later
 * set, so registers 8 to 31 come from it unchanged; registers 0 to 4 take rotationBetween's turn
 * and 5 to 7 take blendedWord, word by word.
 */
#include "runtime/psx/present/gte_control.h"

#include <algorithm>

#include "runtime/psx/cpu/gte.h"
#include "runtime/psx/present/motion_track.h"
#include "runtime/psx/present/rotation_blend.h"

namespace psx::present {

namespace {
constexpr unsigned kFlagRegister = 31;
constexpr unsigned kRotationWords = 5;
constexpr unsigned kTranslationEnd = 8;
}  // namespace

GteControl readGteControl(psx::cpu::Gte& gte) {
  GteControl control{};
  // The read covers all 32 registers, the flag register included.
  for (unsigned r = 0; r < control.size(); ++r) control[r] = gte.readControl(r);
  return control;
}

void writeGteControl(psx::cpu::Gte& gte, const GteControl& control) {
  for (unsigned r = 0; r < kFlagRegister; ++r) gte.writeControl(r, control[r]);
}

GteControl blendGteControl(const GteControl& from, const GteControl& to, float t) {
  GteControl out = to;
  RotationWords a{};
  RotationWords b{};
  std::copy_n(from.begin(), kRotationWords, a.begin());
  std::copy_n(to.begin(), kRotationWords, b.begin());
  const RotationWords rotation = rotationBetween(a, b, t);
  std::copy(rotation.begin(), rotation.end(), out.begin());
  for (unsigned r = kRotationWords; r < kTranslationEnd; ++r) out[r] = blendedWord(Motion::Word, from[r], to[r], t);
  return out;
}

}  // namespace psx::present
