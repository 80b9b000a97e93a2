#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class Core;

// The BIOS printf. The guest's format is interpreted here, never handed to a
// host formatter: only the flags "-+ #0" and a decimal width, mixed in any
// order as the console takes them, a decimal precision, the length letters
// h, hh, l and ll on integers and the conversions d i o u x X p c s and %
// are honoured, each on one 32-bit argument (c and s are inserted as they
// are). A specification holding anything else is copied to the output as it
// stands, and takes no argument. The
// floating conversions f g e E G, whose argument would be a guest integer,
// are copied as they stand too but do take their argument, so the ones
// after them stay in place.
namespace psx::hle {

inline constexpr std::size_t kPrintfOutputBytes = 1023;

// The expansion of the format at `format` with the arguments of a varargs
// call: a1, a2, a3, then the guest stack from sp + 16. Nothing (the refusal
// reported) when the format, a string argument or a stack argument reaches
// unmapped memory.
std::optional<std::string> expandGuestPrintf(Core& core, std::uint32_t format);

// Logs guest text output (printf, puts) on "guest", less one trailing newline.
void logGuestLine(std::string_view text);

}  // namespace psx::hle
