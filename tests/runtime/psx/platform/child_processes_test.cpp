#include "runtime/psx/platform/child_processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace {

bool listed(pid_t pid) {
  const std::vector<pid_t> children = psx::platform::childProcesses();
  return std::find(children.begin(), children.end(), pid) != children.end();
}

// A child is listed until it is reaped, ended or not, whatever blanks and
// parentheses its name holds before the parent the system names after it.
TEST(ChildProcesses, ListsEachChildUntilItIsReaped) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    prctl(PR_SET_NAME, "a) 1 (b");
    const char started = 1;
    [[maybe_unused]] const ssize_t written = write(ready[1], &started, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char started = 0;
  [[maybe_unused]] const ssize_t got = read(ready[0], &started, 1);
  close(ready[0]);
  EXPECT_TRUE(listed(child));
  EXPECT_FALSE(listed(getpid())) << "not its own child";
  kill(child, SIGKILL);
  EXPECT_TRUE(listed(child)) << "ended but not yet reaped";
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(listed(child));
}

}  // namespace
