#pragma once
#include <sys/types.h>

#include <vector>

namespace psx::platform {

// The processes this one started and has not reaped yet (an ended one that
// is still unreaped included), as the system lists them now.
std::vector<pid_t> childProcesses();

}  // namespace psx::platform
