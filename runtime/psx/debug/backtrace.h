#pragma once
#include <span>
#include <string_view>

#include "quorin/log.h"

// The calling thread's return addresses, symbolised through the executable's
// dynamic symbol table (a program that wants names is linked with its
// symbols exported) and logged as one line.
namespace corvane::host {

// Copies at most min(max, 64) return addresses into frames, innermost
// first, this function's own frame left out; answers how many.
int captureBacktrace(void** frames, int max);

// "host backtrace: N frame(s) captured | [0] ... | [1] ...", one line; a
// frame without a symbol text shows "?".
void emitBacktrace(quorin::Level level, std::string_view channel, std::span<void* const> frames);

// At most min(max, 32) frames of the caller on "host-backtrace" at info.
void logBacktrace(int max);

}  // namespace corvane::host
