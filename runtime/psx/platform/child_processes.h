#pragma once
#include <sys/types.h>

#include <vector>

namespace psx::platform {

// The processes this one started and has not reaped yet (an ended one that
// is still unreaped included), as the system lists them now.
std::vector<pid_t> childProcesses();

// A library may start a process from a thread of its own, as SDL's file
// dialog starts zenity, which would outlive this process: the children
// started from `watchNewChildren` on are ended with it, whether it ends in
// order (at exit) or at once (from a signal handler, through
// `endNewChildren`), until `forgetNewChildren`. The children there were
// before are never touched; with more than a few hundred of them nothing is
// watched.
void watchNewChildren();
// What was started has ended and been reaped.
void forgetNewChildren();
// Sends SIGKILL to each watched child, ended or not: how many there were.
// Reaping them is left to their starter.
int killNewChildren();
// Kills each watched child and reaps it, waiting at most about a second in
// all. Only system calls: usable from a signal handler.
void endNewChildren();
// Sends SIGKILL to the process `pid` when it is a child of this one; false,
// and nothing sent, when it is not (a child listed before may have been
// reaped and its pid taken by another process since). The process checked
// is the one signalled. Only system calls.
bool killChild(pid_t pid);

}  // namespace psx::platform
