/*
 * Expands a guest printf format into host text without any host formatter. expandGuestPrintf walks
 * the format byte by byte through one CheckedReader. Plain bytes go into Output. Each
 * specification is collected up to its conversion character, parsed into a Specification, then
 * rendered by putInteger or inserted directly for c and s. Arguments draws the varargs from a1 to
 * a3 and then from the stack through a second reader, so a bad stack is told apart from a bad
 * format. Output caps the text at kPrintfOutputBytes, and writes past the cap are dropped.
 */
#include "runtime/psx/hle/guest_printf.h"

#include <algorithm>
#include <cstring>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/hle/guest_pointer.h"
#include "runtime/psx/hle/guest_registers.h"

namespace psx::hle {
namespace {

// A specification still missing its conversion after 30 bytes ends the whole expansion, not just
// that specification.
constexpr std::size_t kSpecificationBytes = 30;
constexpr std::uint32_t kStringArgumentBytes = 256;
// Width and precision digits saturate here, so a long digit run cannot overflow 32 bits. Once
// saturated, value * 10 is 10485760, which still fits, so the cap holds.
constexpr std::uint32_t kSaturated = 1u << 20;
// Any of these characters ends a specification, including ones that parse may then reject.
constexpr std::string_view kConversions = "diouxXcspfgeEG%";

const quorin::Channel guestLog{"guest"};

// The arguments of a varargs call in the order the callee reads them.
class Arguments {
 public:
  Arguments(Core& core, CheckedReader& stack) : core_(core), stack_(stack) {}
  std::uint32_t next() {
    const unsigned index = index_++;
    // a0 holds the format, so argument 0 is a1 and arguments 0 to 2 come from a1 to a3.
    if (index < 3) return core_.gpr[kA1 + index];
    // Stack arguments start past the 16 bytes the O32 convention reserves for a0 to a3: index 3
    // reads sp + 16, and index 4 reads sp + 20.
    return stack_.word(core_.gpr[kSp] + 16 + 4 * (index - 3));
  }

 private:
  Core& core_;
  CheckedReader& stack_;
  unsigned index_ = 0;
};

// A specification as the guest wrote it, once it passed the checks.
struct Specification {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  std::uint32_t width = 0;
  bool hasPrecision = false;
  std::uint32_t precision = 0;
  char conversion = 0;
};

std::uint32_t accumulate(std::uint32_t value, char digit) {
  // For example, 200000 followed by the digit '9' would give 2000009, which is clamped to 1048576.
  return std::min(value * 10 + static_cast<std::uint32_t>(digit - '0'), kSaturated);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// `text` runs from the byte after '%' to the conversion character.
bool parse(std::string_view text, Specification& spec) {
  // The console takes flags among the width's digits too ("%2-d" is
  // "%-2d"); a 0 is a flag only where the width has not begun.
  std::size_t i = 0;
  // Once a nonzero digit has started the width, a later 0 is a width digit and not a flag: "%10d"
  // has width 10 and no zero flag.
  bool inWidth = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '-') spec.left = true;
    else if (c == '+') spec.plus = true;
    else if (c == ' ') spec.space = true;
    else if (c == '#') spec.alternate = true;
    else if (c == '0' && !inWidth) spec.zero = true;
    else if (isDigit(c)) {
      spec.width = accumulate(spec.width, c);
      inWidth = true;
    } else {
      break;
    }
  }
  if (i < text.size() && text[i] == '.') {
    spec.hasPrecision = true;
    // "%.d" counts as a precision of 0, which still suppresses the digit of a zero value.
    for (++i; i < text.size() && isDigit(text[i]); ++i) spec.precision = accumulate(spec.precision, text[i]);
  }
  bool sized = false;
  if (i < text.size() && (text[i] == 'h' || text[i] == 'l')) {
    const char length = text[i++];
    // A doubled letter, as in hh or ll, is consumed as one length.
    if (i < text.size() && text[i] == length) ++i;
    sized = true;
  }
  // Exactly the conversion character must remain. For "2zd", the 'z' stops the width loop at i =
  // 1, and 1 + 1 is not 3, so the specification is rejected.
  if (i + 1 != text.size()) return false;
  spec.conversion = text[i];
  // A length letter sizes an integer; on anything else it asks for a type
  // (wide characters, long doubles) the guest never passes.
  return !sized || std::string_view("diouxX").find(spec.conversion) != std::string_view::npos;
}

// The do-while makes a value of 0 give "0" rather than an empty string.
std::string digits(std::uint32_t value, unsigned base, bool upper) {
  const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  do {
    text.push_back(alphabet[value % base]);
    value /= base;
  } while (value != 0);
  std::reverse(text.begin(), text.end());
  return text;
}

class Output {
 public:
  bool full() const { return text_.size() >= kPrintfOutputBytes; }
  void put(char c) {
    if (!full()) text_.push_back(c);
  }
  void put(std::string_view text) {
    // The substring is trimmed to the room left, so the text never grows past 1023 bytes.
    text_.append(text.substr(0, kPrintfOutputBytes - std::min(text_.size(), kPrintfOutputBytes)));
  }
  void pad(char c, std::uint32_t count) {
    const std::size_t room = kPrintfOutputBytes - std::min(text_.size(), kPrintfOutputBytes);
    text_.append(std::min<std::size_t>(count, room), c);
  }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

void putInteger(Output& out, const Specification& spec, std::uint32_t value) {
  std::string sign;
  std::string prefix;
  std::string body;
  switch (spec.conversion) {
    case 'd':
    case 'i': {
      const auto number = static_cast<std::int32_t>(value);
      // Negating in unsigned arithmetic avoids signed overflow: 0x80000000 gives the magnitude
      // 0x80000000, which prints as 2147483648.
      const std::uint32_t magnitude = number < 0 ? 0u - value : value;
      body = digits(magnitude, 10, false);
      if (number < 0) sign = "-";
      else if (spec.plus) sign = "+";
      else if (spec.space) sign = " ";
      break;
    }
    case 'u':
      body = digits(value, 10, false);
      break;
    case 'o':
      body = digits(value, 8, false);
      break;
    case 'x':
    case 'X':
      body = digits(value, 16, spec.conversion == 'X');
      if (spec.alternate && value != 0) prefix = spec.conversion == 'X' ? "0X" : "0x";
      break;
    default:  // 'p'
      body = digits(value, 16, false);
      prefix = "0x";
      break;
  }
  if (spec.hasPrecision) {
    // As in C, a zero value with precision 0 prints no digits at all.
    if (spec.precision == 0 && value == 0) body.clear();
    // Padding is capped at the output size, so a saturated precision of 1048576 inserts at most
    // enough zeros to reach 1023 characters.
    if (body.size() < spec.precision) body.insert(0, std::min<std::size_t>(spec.precision, kPrintfOutputBytes) - body.size(), '0');
  }
  // The alternate octal form needs a leading 0. It is added only when the precision has not
  // already supplied one.
  if (spec.conversion == 'o' && spec.alternate && (body.empty() || body.front() != '0')) body.insert(0, 1, '0');
  const std::size_t length = sign.size() + prefix.size() + body.size();
  const std::uint32_t fill = spec.width > length ? spec.width - static_cast<std::uint32_t>(length) : 0;
  // The zero flag gives way to '-' and to any precision. For "%05d" with -42: sign "-", body "42",
  // length 3, fill 2, output "-0042".
  const bool zeroFill = spec.zero && !spec.left && !spec.hasPrecision;
  if (!spec.left && !zeroFill) out.pad(' ', fill);
  out.put(sign);
  out.put(prefix);
  if (zeroFill) out.pad('0', fill);
  out.put(body);
  if (spec.left) out.pad(' ', fill);
}

}  // namespace

std::optional<std::string> expandGuestPrintf(Core& core, std::uint32_t format) {
  CheckedReader source(core);
  // The stack gets its own reader, so the loop can stop on a stack refusal alone while a format
  // refusal stops it through the 0 byte.
  CheckedReader stack(core);
  Arguments arguments(core, stack);
  Output out;
  std::uint32_t at = format;
  while (!out.full() && !stack.refused()) {
    const char c = static_cast<char>(source.byte(at++));
    if (c == 0) break;
    if (c != '%') {
      out.put(c);
      continue;
    }
    std::string text;
    bool ended = false;
    while (text.size() < kSpecificationBytes) {
      const char s = static_cast<char>(source.byte(at++));
      // A terminator inside a specification leaves ended false, which ends the expansion and drops
      // the partial specification.
      if (s == 0) break;
      text.push_back(s);
      if (kConversions.find(s) != std::string_view::npos) {
        ended = true;
        break;
      }
    }
    if (!ended) break;
    const char conversion = text.back();
    Specification spec;
    // A rejected specification is copied with its '%' and takes no argument.
    if (!parse(text, spec)) {
      out.put('%');
      out.put(text);
      continue;
    }
    // Any specification ending in '%' that passes parse prints one '%', width and flags included.
    if (conversion == '%') {
      out.put('%');
      continue;
    }
    if (conversion == 's') {
      const std::optional<std::string> string = readGuestString(core, "printf", arguments.next(), kStringArgumentBytes);
      // readGuestString has already reported the refusal, so the call returns at once.
      if (!string) return std::nullopt;
      out.put(*string);
      continue;
    }
    if (conversion == 'c') {
      // Only the argument's low byte is used.
      out.put(static_cast<char>(arguments.next()));
      continue;
    }
    // Float conversions take their argument before being copied, so the arguments after them stay
    // in place. 'p' also reaches putInteger through this path.
    const std::uint32_t value = arguments.next();
    if (std::strchr("fgeEG", conversion) != nullptr) {
      out.put('%');
      out.put(text);
      continue;
    }
    putInteger(out, spec, value);
  }
  // The format's reader is checked before the stack's, so only one refusal is reported.
  for (const CheckedReader* reader : {&source, &stack}) {
    if (!reader->refused()) continue;
    reportRefusal(core, "printf", reader->refusal());
    return std::nullopt;
  }
  return out.take();
}

void logGuestLine(std::string_view text) {
  // Only one trailing newline is removed: "a\n\n" logs as "a\n".
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  quorin::debug(guestLog, "{}", text);
}

}  // namespace psx::hle
