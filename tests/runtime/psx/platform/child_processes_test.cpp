#include "runtime/psx/platform/child_processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace {

// A child that waits until it is killed, started once it has said so; named
// when a name is given.
pid_t startChild(const char* name = nullptr) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    if (name != nullptr) prctl(PR_SET_NAME, name);
    const char started = 1;
    [[maybe_unused]] const ssize_t written = write(ready[1], &started, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char started = 0;
  [[maybe_unused]] const ssize_t got = read(ready[0], &started, 1);
  close(ready[0]);
  return child;
}

bool listed(pid_t pid) {
  const std::vector<pid_t> children = psx::platform::childProcesses();
  return std::find(children.begin(), children.end(), pid) != children.end();
}

// A child is listed until it is reaped, ended or not, whatever blanks and
// parentheses its name holds before the parent the system names after it.
TEST(ChildProcesses, ListsEachChildUntilItIsReaped) {
  const pid_t child = startChild("a) 1 (b");
  ASSERT_GT(child, 0);
  EXPECT_TRUE(listed(child));
  EXPECT_FALSE(listed(getpid())) << "not its own child";
  kill(child, SIGKILL);
  EXPECT_TRUE(listed(child)) << "ended but not yet reaped";
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(listed(child));
}

// The children started since the watch began are the ones ended, and
// reaped, with the process; one there was before is not touched. Once
// forgotten, none is.
TEST(ChildProcesses, EndsOnlyTheChildrenStartedSinceTheWatchBegan) {
  const pid_t before = startChild();
  ASSERT_GT(before, 0);
  psx::platform::watchNewChildren();
  const pid_t since = startChild();
  ASSERT_GT(since, 0);
  EXPECT_EQ(psx::platform::killNewChildren(), 1);
  psx::platform::endNewChildren();
  EXPECT_FALSE(listed(since)) << "ended and reaped";
  EXPECT_TRUE(listed(before));
  EXPECT_EQ(kill(before, 0), 0) << "still running";
  psx::platform::forgetNewChildren();
  const pid_t after = startChild();
  ASSERT_GT(after, 0);
  EXPECT_EQ(psx::platform::killNewChildren(), 0);
  for (const pid_t child : {before, after}) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
}

// A pid listed as a child may name another process by the time it is
// killed: its own was reaped meanwhile and the pid taken. Only a process
// that is this one's child is signalled.
TEST(ChildProcesses, KillsOnlyAProcessThatIsItsChild) {
  // A child that starts one of its own and says its pid.
  int said[2];
  ASSERT_EQ(pipe(said), 0);
  const pid_t child = fork();
  if (child == 0) {
    const pid_t grandchild = startChild();
    [[maybe_unused]] const ssize_t written = write(said[1], &grandchild, sizeof grandchild);
    pause();
    _exit(0);
  }
  close(said[1]);
  pid_t grandchild = -1;
  ASSERT_EQ(read(said[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
  close(said[0]);
  ASSERT_GT(grandchild, 0);
  const pid_t reaped = startChild();
  ASSERT_GT(reaped, 0);
  kill(reaped, SIGKILL);
  waitpid(reaped, nullptr, 0);

  EXPECT_FALSE(psx::platform::killChild(grandchild)) << "another's child";
  EXPECT_EQ(kill(grandchild, 0), 0) << "left running";
  EXPECT_FALSE(psx::platform::killChild(reaped)) << "reaped already";
  EXPECT_TRUE(psx::platform::killChild(child));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  kill(grandchild, SIGKILL);
}

}  // namespace
