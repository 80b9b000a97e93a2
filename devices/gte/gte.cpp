/*
 * Emulates a fixed-point geometry coprocessor on a block of 32 data and 32 control registers.
 * execute decodes the low six bits of an instruction and runs one or more steps of a Command on
 * the currently bound GTE_State; each step collects saturation and overflow flags, and finish
 * publishes them. The bound block is a global pointer that falls back to a default block on first
 * use, and GTE_ExecuteIsolated swaps it for one instruction. Outside register access goes through
 * the ReadDR/WriteDR/ReadCR/WriteCR functions, which apply per-register sign-extension, mirroring
 * and side effects. divide reads DivTable, which GTE_Init fills.
 */
#include "devices/gte/gte.h"

#include <algorithm>
#include <cstring>

#include "devices/gte/gte_state.h"
#include "devices/gte/gte_vendor_hooks.h"
#include "devices/state/state_section.h"

namespace {

// Block used when GTE_BindState gets null, and bound lazily by GTE_CurState when nothing is bound
// yet.
GTE_State gte_default_regs;
// Null until the first bind; GTE_ExecuteIsolated can return it to null.
GTE_State* gte_cur = nullptr;
// Nesting count of GTE_ExecuteIsolated; while it is nonzero, perspective skips the
// PREVX_pushSXYZ2f hook.
int gte_isolated_depth = 0;
// divide indexes this with (d - 0x7FC0) >> 7 for a normalised d in 0x8000..0xFFFF, giving 0..256;
// index 256 is reached once d >= 0xFFC0.
std::uint8_t DivTable[257];

// Any of bits 30..23 or 18..13 also sets bit 31, in finish and in writes to control register 31.
// Colour saturation (bits 21..19), bit 22 and IR0 saturation (bit 12) do not.
constexpr std::uint32_t kFlagErrorMask = 0x7F87E000;

// Control registers that hold one 16-bit value: writes keep the upper half,
// reads sign-extend the lower.
constexpr bool isHalfControl(unsigned r) {
  // Example: writing 0x12348000 to register 26 keeps its old upper half, and reading it back gives
  // 0xFFFF8000.
  return r == 4 || r == 12 || r == 20 || r == 26 || r == 27 || r == 29 || r == 30;
}

constexpr std::int32_t lo16(std::uint32_t v) { return static_cast<std::int16_t>(v & 0xFFFF); }
constexpr std::int32_t hi16(std::uint32_t v) { return static_cast<std::int16_t>(v >> 16); }

constexpr std::int64_t signExtend44(std::int64_t v) {
  // Shifting left then arithmetically right by 20 keeps the low 44 bits, sign-extended: 2^43
  // becomes -2^43.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(v) << 20) >> 20;
}

// Counts leading bits equal to the sign bit. Both 0x0000FFFF and 0xFFFF0000 give 16, and 0 or
// 0xFFFFFFFF give 32.
unsigned leadingSignBits(std::uint32_t v) {
  const std::uint32_t x = (v & 0x80000000u) ? ~v : v;
  return x == 0 ? 32 : static_cast<unsigned>(__builtin_clz(x));
}

// divide only calls this with a nonzero depth, since depth 0 takes its overflow branch. Example:
// 0x0100 gives 23 - 16 = 7, and 0x0100 << 7 = 0x8000.
unsigned leadingZeros16(std::uint32_t v) { return static_cast<unsigned>(__builtin_clz(v & 0xFFFF)) - 16; }

// Packs IR1..3 into 5 bits each at bits 0, 5 and 10 as lo16 >> 7 clamped to 0..31. For example,
// IR1 = 0x0F80 gives 0x1F, and any negative IR gives 0.
std::uint32_t orgb(const GTE_State& s) {
  std::uint32_t packed = 0;
  for (unsigned i = 0; i < 3; ++i) {
    const std::int32_t value = std::clamp(lo16(s.dr[9 + i]) >> 7, 0, 0x1F);
    packed |= static_cast<std::uint32_t>(value) << (5 * i);
  }
  return packed;
}

// Values match the two-bit matrix field of mvmva. Matrices 0..2 occupy control words matrix*8 ..
// matrix*8+4, and kGarbage is routed to garbage().
enum Matrix : unsigned { kRotation = 0, kLight = 1, kLightColour = 2, kGarbage = 3 };

// One command's view of the bound block: register fields, the flag rules and
// the arithmetic steps shared by the commands.
class Command {
 public:
  // Bit 19 selects a shift of 12 for every MAC write, and bit 10 makes IR saturation floor at 0.
  // Flags are cleared so each instruction reports only its own conditions.
  Command(GTE_State& s, std::uint32_t instruction)
      : s_(s), shift_((instruction >> 19) & 1 ? 12 : 0), lm_(((instruction >> 10) & 1) != 0) {
    s_.flags = 0;
  }

  // Must run once after all of the command's steps, because it copies the accumulated flags into
  // control register 31.
  void finish() {
    if (s_.flags & kFlagErrorMask) s_.flags |= 0x80000000u;
    s_.cr[31] = s_.flags;
  }

  // Register fields.
  std::int32_t vx(unsigned v) const { return lo16(s_.dr[v * 2]); }
  // Vertex v (0..2) packs X low and Y high in data word 2v, and Z in the low half of word 2v+1.
  std::int32_t vy(unsigned v) const { return hi16(s_.dr[v * 2]); }
  std::int32_t vz(unsigned v) const { return lo16(s_.dr[v * 2 + 1]); }
  std::int32_t ir(unsigned i) const { return lo16(s_.dr[8 + i]); }
  std::int32_t mac(unsigned i) const { return static_cast<std::int32_t>(s_.dr[24 + i]); }
  std::int32_t sx(unsigned n) const { return lo16(s_.dr[12 + n]); }
  std::int32_t sy(unsigned n) const { return hi16(s_.dr[12 + n]); }
  // Unlike the screen fields, the depth FIFO entries (data 16..19) read as unsigned 16-bit values.
  std::int64_t sz(unsigned n) const { return s_.dr[16 + n] & 0xFFFF; }
  std::int32_t colour(unsigned i) const { return static_cast<std::int32_t>((s_.dr[6] >> (8 * i)) & 0xFF); }
  std::int32_t cr32(unsigned r) const { return static_cast<std::int32_t>(s_.cr[r]); }
  // Nine 16-bit elements are packed row-major, two per word. For example, row 1, column 0 is index
  // 3, the high half of word matrix*8+1, and index 8 is the low half of word matrix*8+4.
  std::int32_t element(unsigned matrix, unsigned row, unsigned column) const {
    if (matrix == kGarbage) return garbage(row, column);
    const unsigned index = row * 3 + column;
    const std::uint32_t word = s_.cr[matrix * 8 + index / 2];
    return index % 2 ? hi16(word) : lo16(word);
  }
  // Sets 0..2 read three words from control 5, 13 or 21; set 3 means no translation and yields 0.
  std::int64_t translation(unsigned set, unsigned i) const {
    static constexpr unsigned kBase[] = {5, 13, 21};
    return set < 3 ? cr32(kBase[set] + i) : 0;
  }
  std::int64_t farColour(unsigned i) const { return translation(2, i); }
  // Read as unsigned here, although GTE_ReadCR sign-extends register 26.
  std::uint32_t h() const { return s_.cr[26] & 0xFFFF; }
  std::int64_t dqa() const { return lo16(s_.cr[27]); }
  std::int64_t dqb() const { return cr32(28); }
  std::int64_t zsf3() const { return lo16(s_.cr[29]); }
  std::int64_t zsf4() const { return lo16(s_.cr[30]); }

  // Flag-checked steps. MAC1..3 accumulate in 44 bits: each step that leaves
  // the range sets its overflow flag and wraps.
  std::int64_t accumulate(unsigned i, std::int64_t value) {
    // For i = 1..3, positive overflow sets bits 30..28 and negative overflow sets bits 27..25.
    // Each partial sum is checked, so an intermediate overflow is flagged even when the final sum
    // fits.
    if (value > 0x7FFFFFFFFFFLL) s_.flags |= 1u << (31 - i);
    if (value < -0x80000000000LL) s_.flags |= 1u << (28 - i);
    return signExtend44(value);
  }
  // MAC0 is 32-bit. Overflow sets bit 16 or 15, but the value is returned unwrapped; setMac
  // truncates it when storing.
  std::int64_t accumulate0(std::int64_t value) {
    if (value > 0x7FFFFFFFLL) s_.flags |= 1u << 16;
    if (value < -0x80000000LL) s_.flags |= 1u << 15;
    return value;
  }
  // For i = 1..3, a value outside the range is clamped and sets bit 24, 23 or 22. Example: -5 with
  // lm gives 0 and sets the flag.
  std::int32_t saturateIr(unsigned i, std::int64_t value, bool lm) {
    const std::int64_t low = lm ? 0 : -0x8000;
    if (value < low || value > 0x7FFF) {
      s_.flags |= 1u << (25 - i);
      return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, low, 0x7FFF));
    }
    return static_cast<std::int32_t>(value);
  }
  // For channels 1..3, a value outside 0..255 is clamped and sets bit 21, 20 or 19.
  std::uint32_t saturateColour(unsigned i, std::int32_t value) {
    if (value < 0 || value > 0xFF) {
      s_.flags |= 1u << (22 - i);
      return static_cast<std::uint32_t>(std::clamp(value, 0, 0xFF));
    }
    return static_cast<std::uint32_t>(value);
  }
  std::uint32_t saturateDepth(std::int64_t value) {
    if (value < 0 || value > 0xFFFF) {
      s_.flags |= 1u << 18;
      return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, 0xFFFF));
    }
    return static_cast<std::uint32_t>(value);
  }
  // The caller picks the flag bit: 14 for X and 13 for Y.
  std::int32_t saturateScreen(unsigned bit, std::int64_t value) {
    if (value < -0x400 || value > 0x3FF) {
      s_.flags |= 1u << bit;
      return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, -0x400, 0x3FF));
    }
    return static_cast<std::int32_t>(value);
  }
  std::int32_t saturateIr0(std::int64_t value) {
    if (value < 0 || value > 0x1000) {
      s_.flags |= 1u << 12;
      return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, 0x1000));
    }
    return static_cast<std::int32_t>(value);
  }

  // A sum as the 32-bit MAC register holds it after the sf shift: every
  // MAC-to-IR step saturates and flags this value, not the 44-bit sum.
  std::int32_t macWidth(std::int64_t sum) const { return static_cast<std::int32_t>(sum >> shift_); }

  // MAC i lives at data 24 + i and is truncated to 32 bits.
  void setMac(unsigned i, std::int64_t value) { s_.dr[24 + i] = static_cast<std::uint32_t>(value); }
  void setIr(unsigned i, std::int32_t value) { s_.dr[8 + i] = static_cast<std::uint32_t>(value); }
  // Saturates the stored 32-bit MAC, so it sees the already wrapped value.
  void setIrFromMac(unsigned i) { setIr(i, saturateIr(i, mac(i), lm_)); }

  // MAC = (translation * 0x1000 + matrix * vector) >> shift; IR saturated.
  void transform(unsigned matrix, const std::int32_t (&vector)[3], unsigned set) {
    // All three rows are computed from the incoming vector before any MAC or IR is written.
    std::int32_t out[3];
    for (unsigned row = 0; row < 3; ++row) {
      const unsigned i = row + 1;
      std::int64_t sum;
      if (set == 2) {
        // The far-colour form computes its first column only for the flags,
        // then drops it.
        const std::int64_t dropped =
            accumulate(i, farColour(row) * 0x1000 + element(matrix, row, 0) * std::int64_t{vector[0]});
        // The flag check on the dropped part always uses the signed IR range, whatever lm says.
        saturateIr(i, macWidth(dropped), false);
        sum = accumulate(i, element(matrix, row, 1) * std::int64_t{vector[1]});
      } else {
        sum = accumulate(i, translation(set, row) * 0x1000 + element(matrix, row, 0) * std::int64_t{vector[0]});
        sum = accumulate(i, sum + element(matrix, row, 1) * std::int64_t{vector[1]});
      }
      sum = accumulate(i, sum + element(matrix, row, 2) * std::int64_t{vector[2]});
      out[row] = macWidth(sum);
    }
    for (unsigned row = 0; row < 3; ++row) setMac(row + 1, out[row]);
    for (unsigned i = 1; i <= 3; ++i) setIrFromMac(i);
  }

  // Copies the vertex into an array so transform works on a snapshot rather than on live
  // registers.
  void vertex(unsigned v, std::int32_t (&out)[3]) const {
    out[0] = vx(v);
    out[1] = vy(v);
    out[2] = vz(v);
  }
  void irVector(std::int32_t (&out)[3]) const {
    out[0] = ir(1);
    out[1] = ir(2);
    out[2] = ir(3);
  }

  // MAC + (FC - MAC) * IR0, on unshifted values; then shifted into MAC and IR.
  void interpolate(const std::int64_t (&full)[3]) {
    std::int32_t out[3];
    for (unsigned k = 0; k < 3; ++k) {
      const unsigned i = k + 1;
      // The difference (FC << 12) - full is saturated to IR range, scaled by IR0 and added back.
      // Example with sf: full = 0x10000, FC = 0x20 and IR0 = 0x800 give step 0x10, then (0x8000 +
      // 0x10000) >> 12 = 0x18, halfway between 0x10 and 0x20.
      const std::int64_t towardFar = accumulate(i, farColour(k) * 0x1000 - full[k]);
      const std::int32_t step = saturateIr(i, macWidth(towardFar), false);
      out[k] = macWidth(accumulate(i, std::int64_t{step} * ir(0) + full[k]));
    }
    for (unsigned k = 0; k < 3; ++k) setMac(k + 1, out[k]);
    for (unsigned i = 1; i <= 3; ++i) setIrFromMac(i);
  }

  // Used where no interpolation happens: sums are shifted into MAC1..3, and IR comes from the
  // stored MAC.
  void shiftIntoMac(const std::int64_t (&full)[3]) {
    for (unsigned k = 0; k < 3; ++k) setMac(k + 1, macWidth(full[k]));
    for (unsigned i = 1; i <= 3; ++i) setIrFromMac(i);
  }

  // [R*IR1, G*IR2, B*IR3] << 4, unshifted.
  void colourTimesIr(std::int64_t (&full)[3]) {
    // Example: R = 0x80 and IR1 = 0x1000 give 0x800000; with sf, MAC1 becomes 0x800, and
    // pushColour's >> 4 returns 0x80.
    for (unsigned k = 0; k < 3; ++k) full[k] = accumulate(k + 1, std::int64_t{colour(k)} * ir(k + 1) * 16);
  }

  // Three-entry colour FIFO in data 20..22. The top byte is copied from data 6, and each channel
  // is MAC >> 4 saturated to 0..255.
  void pushColour() {
    s_.dr[20] = s_.dr[21];
    s_.dr[21] = s_.dr[22];
    std::uint32_t packed = s_.dr[6] & 0xFF000000u;
    for (unsigned k = 0; k < 3; ++k) packed |= saturateColour(k + 1, mac(k + 1) >> 4) << (8 * k);
    s_.dr[22] = packed;
  }

  // Four-entry depth FIFO in data 16..19; the newest entry is saturated to 0..0xFFFF.
  void pushDepth(std::int64_t value) {
    s_.dr[16] = s_.dr[17];
    s_.dr[17] = s_.dr[18];
    s_.dr[18] = s_.dr[19];
    s_.dr[19] = saturateDepth(value);
  }

  // Computes roughly (H << 16) / SZ3, capped at 0x1FFFF. H >= 2*SZ3, including SZ3 = 0, sets bit
  // 17 and returns the cap. Otherwise the depth is normalised so bit 15 is set, H is shifted by
  // the same amount, and a table seed is refined before the rounded product.
  std::uint32_t divide() {
    const std::uint32_t height = h();
    const std::uint32_t depth = static_cast<std::uint32_t>(sz(3));
    if (height >= depth * 2) {
      s_.flags |= 1u << 17;
      return 0x1FFFF;
    }
    const unsigned z = leadingZeros16(depth);
    const std::uint64_t n = std::uint64_t{height} << z;
    std::uint32_t d = depth << z;
    // The seed lies in 0x101..0x200 because table entries are 0..0xFF.
    const std::uint32_t u = DivTable[(d - 0x7FC0) >> 7] + 0x101u;
    // These two lines form one Newton step for the reciprocal, u * (2 - d*u) in fixed point.
    d = (0x2000080u - d * u) >> 8;
    d = (0x0000080u + d * u) >> 8;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(0x1FFFF, (n * d + 0x8000) >> 16));
  }

  // Projects vertex v. Only the call with last set computes the depth-cue MAC0/IR0, so a
  // three-vertex command does this once.
  void perspective(unsigned v, bool last) {
    std::int32_t in[3];
    vertex(v, in);
    std::int64_t full[3];
    for (unsigned row = 0; row < 3; ++row) {
      const unsigned i = row + 1;
      std::int64_t sum = accumulate(i, translation(0, row) * 0x1000 + element(kRotation, row, 0) * std::int64_t{in[0]});
      sum = accumulate(i, sum + element(kRotation, row, 1) * std::int64_t{in[1]});
      full[row] = accumulate(i, sum + element(kRotation, row, 2) * std::int64_t{in[2]});
    }
    // MAC1..3 use the shifted sums, and IR1 and IR2 are flagged as usual.
    for (unsigned row = 0; row < 3; ++row) setMac(row + 1, macWidth(full[row]));
    setIrFromMac(1);
    setIrFromMac(2);
    // The depth is the whole 44-bit sum >> 12 whatever sf says, so with sf=0
    // a sum past 32 bits still saturates SZ3 instead of wrapping with MAC3.
    // IR3 is clamped from MAC3 but flagged from that depth.
    const std::int64_t depth = full[2] >> 12;
    if (depth < -0x8000 || depth > 0x7FFF) s_.flags |= 1u << 22;
    // No flag is set here, because the depth check above already did that.
    setIr(3, static_cast<std::int32_t>(std::clamp<std::int64_t>(mac(3), lm_ ? 0 : -0x8000, 0x7FFF)));
    pushDepth(depth);

    const std::uint32_t q = divide();
    const float height = static_cast<float>(h());
    // Taking the larger of H/2 and SZ3 keeps the ratio at most 2, matching divide's cap near 2.0.
    // The zf > 0 test covers H = 0 with SZ3 = 0.
    const float zf = std::max(height * 0.5f, static_cast<float>(sz(3)));
    const float ratio = zf > 0.0f ? height / zf : 0.0f;

    // Screen X is (q*IR1 + control 24) >> 16; control 25 plays the same role for Y.
    const std::int64_t x = accumulate0(std::int64_t{q} * ir(1) + cr32(24));
    const std::int32_t screenX = saturateScreen(14, x >> 16);
    const std::int64_t y = accumulate0(std::int64_t{q} * ir(2) + cr32(25));
    const std::int32_t screenY = saturateScreen(13, y >> 16);
    // MAC0 keeps the Y sum unless the last vertex replaces it with the depth cue.
    setMac(0, y);
    // Screen-coordinate FIFO in data 12..14, with the newest entry in 14.
    s_.dr[12] = s_.dr[13];
    s_.dr[13] = s_.dr[14];
    s_.dr[14] = (static_cast<std::uint32_t>(screenX) & 0xFFFF) | static_cast<std::uint32_t>(screenY) << 16;
    if (gte_isolated_depth == 0) {
      const float fx = std::clamp(static_cast<float>(ir(1)) * ratio + static_cast<float>(cr32(24)) / 65536.0f,
                                  -1024.0f, 1023.0f);
      const float fy = std::clamp(static_cast<float>(ir(2)) * ratio + static_cast<float>(cr32(25)) / 65536.0f,
                                  -1024.0f, 1023.0f);
      PREVX_pushSXYZ2f(fx, fy, zf);
    }
    if (last) {
      // The cue is q*DQA + DQB; IR0 is cue >> 12 clamped to 0..0x1000.
      const std::int64_t cue = accumulate0(std::int64_t{q} * dqa() + dqb());
      setMac(0, cue);
      setIr(0, saturateIr0(cue >> 12));
    }
  }

  // Normal, then light colour: the first two steps of every lighting command.
  void light(unsigned v) {
    std::int32_t in[3];
    vertex(v, in);
    // Set 3 adds no translation to the normal transform.
    transform(kLight, in, 3);
    irVector(in);
    transform(kLightColour, in, 1);
  }

  void normalColour(unsigned v) {
    light(v);
    pushColour();
  }

  void normalColourColour(unsigned v) {
    light(v);
    std::int64_t full[3];
    colourTimesIr(full);
    shiftIntoMac(full);
    pushColour();
  }

  void normalColourDepth(unsigned v) {
    light(v);
    std::int64_t full[3];
    colourTimesIr(full);
    interpolate(full);
    pushColour();
  }

  void depthCueColour(std::uint32_t rgb) {
    std::int64_t full[3];
    // Each byte is placed at << 16. With IR0 = 0 and sf, interpolate yields channel << 4, and
    // pushColour returns the same byte.
    for (unsigned k = 0; k < 3; ++k) full[k] = std::int64_t{(rgb >> (8 * k)) & 0xFF} << 16;
    interpolate(full);
    pushColour();
  }

  void nclip() {
    // Twice the signed area of the triangle in the screen FIFO; its sign gives the winding order.
    const std::int64_t value = std::int64_t{sx(0)} * sy(1) + std::int64_t{sx(1)} * sy(2) +
                               std::int64_t{sx(2)} * sy(0) - std::int64_t{sx(0)} * sy(2) -
                               std::int64_t{sx(1)} * sy(0) - std::int64_t{sx(2)} * sy(1);
    setMac(0, accumulate0(value));
  }

  void outerProduct() {
    // Cross product D × IR, where D is the diagonal of the rotation matrix.
    const std::int64_t d1 = element(kRotation, 0, 0), d2 = element(kRotation, 1, 1), d3 = element(kRotation, 2, 2);
    const std::int64_t full[3] = {accumulate(1, ir(3) * d2 - ir(2) * d3), accumulate(2, ir(1) * d3 - ir(3) * d1),
                                  accumulate(3, ir(2) * d1 - ir(1) * d2)};
    shiftIntoMac(full);
  }

  void square() {
    // Squares skip the overflow check; at most 0x8000² = 2^30, well inside 44 bits.
    const std::int64_t full[3] = {std::int64_t{ir(1)} * ir(1), std::int64_t{ir(2)} * ir(2),
                                  std::int64_t{ir(3)} * ir(3)};
    shiftIntoMac(full);
  }

  // Data 7 becomes (factor*sum) >> 12 saturated to 0..0xFFFF. Example: factor 0x555 and three
  // depths of 0x300 give 0x2FFD00 >> 12 = 0x2FF.
  void averageDepth(std::int64_t factor, std::int64_t sum) {
    const std::int64_t value = accumulate0(factor * sum);
    setMac(0, value);
    s_.dr[7] = saturateDepth(value >> 12);
  }

  void generalPurpose(bool addToMac) {
    std::int64_t full[3];
    for (unsigned k = 0; k < 3; ++k) {
      // The old MAC is pre-scaled by 1 << shift, so the shift in shiftIntoMac restores its scale
      // before IR0*IR is added.
      const std::int64_t base = addToMac ? std::int64_t{mac(k + 1)} * (std::int64_t{1} << shift_) : 0;
      full[k] = accumulate(k + 1, base + std::int64_t{ir(0)} * ir(k + 1));
    }
    shiftIntoMac(full);
    pushColour();
  }

  void mvmva(std::uint32_t instruction) {
    // Bits 17-18 select the matrix and bits 15-16 the vector (3 means IR1..3). Bits 13-14 select
    // translation: 3 means none, and 2 takes the far-colour form.
    const unsigned matrix = (instruction >> 17) & 3;
    const unsigned vector = (instruction >> 15) & 3;
    const unsigned set = (instruction >> 13) & 3;
    std::int32_t in[3];
    if (vector == 3) {
      irVector(in);
    } else {
      vertex(vector, in);
    }
    transform(matrix, in, set);
  }

  void interpolateIr() {
    // Pre-shifting by 12 means that, with sf, IR0 = 0 leaves IR unchanged.
    const std::int64_t full[3] = {std::int64_t{ir(1)} << 12, std::int64_t{ir(2)} << 12, std::int64_t{ir(3)} << 12};
    interpolate(full);
    pushColour();
  }

  // Starts from the current IR, skipping the normal transform that light does.
  void colourLight(bool depthCue) {
    std::int32_t in[3];
    irVector(in);
    transform(kLightColour, in, 1);
    std::int64_t full[3];
    colourTimesIr(full);
    if (depthCue) {
      interpolate(full);
    } else {
      shiftIntoMac(full);
    }
    pushColour();
  }

  void depthCueLight() {
    std::int64_t full[3];
    colourTimesIr(full);
    interpolate(full);
    pushColour();
  }

 private:
  // The fourth matrix reads leftovers of the console's data path.
  std::int32_t garbage(unsigned row, unsigned column) const {
    // Row 0 gives -(R << 4), R << 4 and IR0. Row 1 repeats rotation element (0,2) and row 2
    // repeats (1,1).
    if (row == 0) {
      const std::int32_t red = colour(0) << 4;
      return column == 0 ? -red : column == 1 ? red : ir(0);
    }
    return row == 1 ? element(kRotation, 0, 2) : element(kRotation, 1, 1);
  }

  GTE_State& s_;
  // Either 0 or 12, applied by macWidth to every MAC write.
  unsigned shift_;
  bool lm_;
};

// Returns the cost. Opcodes not listed return 0 but still clear flags and write control register
// 31.
std::int32_t execute(GTE_State& s, std::uint32_t instruction) {
  Command c(s, instruction);
  std::int32_t cost = 0;
  switch (instruction & 0x3F) {
    case 0x00:
    case 0x01: c.perspective(0, true); cost = 14; break;
    case 0x06: c.nclip(); cost = 7; break;
    case 0x0C: c.outerProduct(); cost = 5; break;
    case 0x10: c.depthCueColour(s.dr[6]); cost = 7; break;
    case 0x11: c.interpolateIr(); cost = 7; break;
    case 0x12: c.mvmva(instruction); cost = 7; break;
    case 0x13: c.normalColourDepth(0); cost = 18; break;
    case 0x14: c.colourLight(true); cost = 12; break;
    case 0x16:
      for (unsigned v = 0; v < 3; ++v) c.normalColourDepth(v);
      cost = 43;
      break;
    case 0x1A:
    case 0x29: c.depthCueLight(); cost = 7; break;
    case 0x1B: c.normalColourColour(0); cost = 16; break;
    case 0x1C: c.colourLight(false); cost = 10; break;
    case 0x1E: c.normalColour(0); cost = 13; break;
    case 0x20:
      for (unsigned v = 0; v < 3; ++v) c.normalColour(v);
      cost = 29;
      break;
    case 0x28: c.square(); cost = 4; break;
    case 0x2A:
      // Each push moves data 21 into 20, so the three passes read the three FIFO entries oldest
      // first.
      for (unsigned n = 0; n < 3; ++n) c.depthCueColour(s.dr[20]);
      cost = 16;
      break;
    // zsf3 scales the sum of three depths and zsf4 the sum of four.
    case 0x2D: c.averageDepth(c.zsf3(), c.sz(1) + c.sz(2) + c.sz(3)); cost = 4; break;
    case 0x2E: c.averageDepth(c.zsf4(), c.sz(0) + c.sz(1) + c.sz(2) + c.sz(3)); cost = 5; break;
    case 0x30:
      // Only the third vertex sets the depth-cue IR0.
      for (unsigned v = 0; v < 3; ++v) c.perspective(v, v == 2);
      cost = 22;
      break;
    case 0x3D: c.generalPurpose(false); cost = 4; break;
    case 0x3E: c.generalPurpose(true); cost = 4; break;
    case 0x3F:
      for (unsigned v = 0; v < 3; ++v) c.normalColourColour(v);
      cost = 38;
      break;
    default: break;
  }
  c.finish();
  return cost;
}

}  // namespace

// Four Newton steps toward 2^18 / (d >> 7) for the normalised divisor d; the
// entry is the rounded half of it less 0x101, which gives 0xFF down to 0.
void GTE_Init() {
  for (unsigned i = 0; i < 256; ++i) {
    const std::int64_t d = 0x8000 + 0x80 * static_cast<std::int64_t>(i);
    std::int64_t x = 512;
    // The seed of 512 converges over four steps for d in 0x8000..0xFFC0.
    for (int step = 0; step < 4; ++step) x = (x * (0x80000 - (d >> 7) * x)) >> 18;
    DivTable[i] = static_cast<std::uint8_t>(((x + 1) >> 1) - 257);
  }
  // Index 256 is reachable for d >= 0xFFC0, so it copies the last computed entry.
  DivTable[256] = DivTable[255];
}

const std::uint8_t* GTE_DivTable() { return DivTable; }

GTE_State* GTE_BindState(GTE_State* state) {
  // The bank pointers are reset on every bind so they refer to the arrays of the block now bound.
  gte_cur = state ? state : &gte_default_regs;
  gte_cur->crBank = gte_cur->cr;
  gte_cur->drBank = gte_cur->dr;
  return gte_cur;
}

// The first access binds the default block.
GTE_State* GTE_CurState() { return gte_cur ? gte_cur : GTE_BindState(nullptr); }

std::int32_t GTE_Instruction(std::uint32_t instruction) { return execute(*GTE_CurState(), instruction); }

// Sign-extends data 1, 3, 5 and 8..11 and zero-extends 7 and 16..19. Register 15 mirrors 14, and
// both 28 and 29 are rebuilt from IR1..3 by orgb.
std::uint32_t GTE_ReadDR(unsigned r) {
  const GTE_State& s = *GTE_CurState();
  r &= 31;
  switch (r) {
    case 1:
    case 3:
    case 5:
    case 8:
    case 9:
    case 10:
    case 11: return static_cast<std::uint32_t>(lo16(s.dr[r]));
    case 7:
    case 16:
    case 17:
    case 18:
    case 19: return s.dr[r] & 0xFFFF;
    case 15: return s.dr[14];
    case 28:
    case 29: return orgb(s);
    default: return s.dr[r];
  }
}

void GTE_WriteDR(unsigned r, std::uint32_t value) {
  GTE_State& s = *GTE_CurState();
  r &= 31;
  // Register 15 pushes into the screen FIFO. Register 28 unpacks 5-bit channels into IR1..3 times
  // 0x80 (0x1F becomes 0xF80, which orgb maps back). Registers 29 and 31 ignore writes. Register
  // 30 also stores its leading sign-bit count in 31.
  switch (r) {
    case 15:
      s.dr[12] = s.dr[13];
      s.dr[13] = s.dr[14];
      s.dr[14] = value;
      break;
    case 28:
      s.dr[28] = value;
      for (unsigned i = 0; i < 3; ++i) s.dr[9 + i] = ((value >> (5 * i)) & 0x1F) * 0x80;
      break;
    case 29:
    case 31: break;
    case 30:
      s.dr[30] = value;
      s.dr[31] = leadingSignBits(value);
      break;
    default: s.dr[r] = value; break;
  }
}

std::uint32_t GTE_ReadCR(unsigned r) {
  const GTE_State& s = *GTE_CurState();
  r &= 31;
  return isHalfControl(r) ? static_cast<std::uint32_t>(lo16(s.cr[r])) : s.cr[r];
}

void GTE_WriteCR(unsigned r, std::uint32_t value) {
  GTE_State& s = *GTE_CurState();
  r &= 31;
  if (isHalfControl(r)) {
    s.cr[r] = (s.cr[r] & 0xFFFF0000u) | (value & 0xFFFF);
  } else if (r == 31) {
    // Bits 12..30 are kept, the low 12 bits are dropped, and bit 31 is recomputed from the error
    // mask. The working flags field is not changed.
    s.cr[31] = (value & 0x7FFFF000u) | ((value & kFlagErrorMask) ? 0x80000000u : 0);
  } else {
    s.cr[r] = value;
  }
}

std::int32_t GTE_ExecuteIsolated(GTE_State* state, std::uint32_t instruction) {
  // A null block returns -1 without running anything.
  if (!state) return -1;
  GTE_State* const previous = gte_cur;
  ++gte_isolated_depth;
  GTE_BindState(state);
  const std::int32_t cost = GTE_Instruction(instruction);
  --gte_isolated_depth;
  // The previous binding is restored. If there was none, the pointer goes back to null, so the
  // next access rebinds the default lazily.
  if (previous) {
    GTE_BindState(previous);
  } else {
    gte_cur = nullptr;
  }
  return cost;
}

void GTE_SwitchRegisters(GTE_State* state, bool intoDefault) {
  // Copies data, control and flags between the given block and the default block, in the direction
  // chosen by intoDefault. Null or the default block itself is a no-op, and precision records are
  // not copied.
  if (!state || state == &gte_default_regs) return;
  GTE_State& from = intoDefault ? *state : gte_default_regs;
  GTE_State& to = intoDefault ? gte_default_regs : *state;
  std::memcpy(to.dr, from.dr, sizeof to.dr);
  std::memcpy(to.cr, from.cr, sizeof to.cr);
  to.flags = from.flags;
}

void GTE_Power() {
  // Clears the bound block, including its precision records.
  GTE_State& s = *GTE_CurState();
  std::memset(s.dr, 0, sizeof s.dr);
  std::memset(s.cr, 0, sizeof s.cr);
  s.flags = 0;
  for (GTE_PrecisionRecord& record : s.precision) record = GTE_PrecisionRecord{};
}

int GTE_StateAction(StateBuffer* stream, int load) {
  GTE_State& s = *GTE_CurState();
  // Saves or loads data, control and flags of the bound block, but not its precision records. The
  // list ends with a null entry.
  const StateField fields[] = {
      {s.dr, sizeof s.dr, 0, "DR"},
      {s.cr, sizeof s.cr, 0, "CR"},
      {&s.flags, sizeof s.flags, 0, "FLAGS"},
      {nullptr, 0, 0, nullptr},
  };
  return VRSS_StateAction(stream, load, fields, "GTE");
}
