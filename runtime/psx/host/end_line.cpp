/*
 * Logs the end line as an error when failed, else as information.
 */
#include "runtime/psx/host/end_line.h"

#include "quorin/log.h"

namespace psx::host {

void EndLine::say() const { quorin::log(failed ? quorin::Level::error : quorin::Level::info, channel, text); }

}  // namespace psx::host
