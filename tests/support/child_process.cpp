/*
 * Runs a program as a child process and captures what it prints: the environment is built before
 * fork, the forked child resets its signals, wires three pipes to stdin, stdout and stderr and
 * execs, and the parent writes the input, polls both output pipes until they close or the deadline
 * passes, then reaps the child and records how it ended. `lines` splits the captured text.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace test_support {
namespace {

// The runner's environment is copied unless clean_environment is set; names in `unset` are then
// erased and `env` applied, so a name both unset and set ends up set, and the map keeps one sorted
// entry per name.
std::vector<std::string> childEnvironment(const ChildSpec& spec) {
  std::map<std::string, std::string> vars;
  if (!spec.clean_environment) {
    for (char** entry = environ; entry && *entry; ++entry) {
      const char* eq = std::strchr(*entry, '=');
      // The split is at the first '=', so values may contain '='; entries without one are dropped.
      if (eq) vars[std::string(*entry, static_cast<std::size_t>(eq - *entry))] = eq + 1;
    }
  }
  for (const std::string& name : spec.unset) vars.erase(name);
  for (const auto& [name, value] : spec.env) vars[name] = value;
  std::vector<std::string> entries;
  for (const auto& [name, value] : vars) entries.push_back(name + "=" + value);
  return entries;
}

// A child starts as from a terminal, whoever started the test: a shell's
// background job ignores SIGINT and SIGQUIT, nohup SIGHUP, and this runner
// SIGPIPE, all of which a program it starts would keep.
void defaultSignals() {
  for (int number = 1; number < NSIG; ++number) {
    if (number != SIGKILL && number != SIGSTOP) signal(number, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Runs only in the forked child and never returns: a failed chdir exits 126 and a failed execve
// 127. The pipes carry O_CLOEXEC, so their original ends close at exec while the dup2 copies
// survive.
[[noreturn]] void execChild(const ChildSpec& spec, std::vector<std::string>& env, int in, int out, int err) {
  defaultSignals();
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  if (!spec.working_directory.empty() && chdir(spec.working_directory.c_str()) != 0) _exit(126);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const std::string& arg : spec.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // The program path is used as given; execve does not search PATH.
  execve(spec.program.c_str(), argv.data(), envp.data());
  _exit(127);
}

}  // namespace

ChildResult runChild(const ChildSpec& spec) {
  ChildResult result;
  std::vector<std::string> env = childEnvironment(spec);
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    result.err = std::string("pipe failed: ") + std::strerror(errno);
    return result;
  }
  const pid_t pid = fork();
  if (pid == 0) execChild(spec, env, inPipe[0], outPipe[1], errPipe[1]);
  // The parent drops the child's ends so its reads see end of file once the child closes its own.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);

  // Input is small; a child that does not read it just sees the pipe close.
  signal(SIGPIPE, SIG_IGN);
  if (!spec.input.empty()) {
    [[maybe_unused]] const ssize_t n = write(inPipe[1], spec.input.data(), spec.input.size());
  }
  // Closing the write end gives the child end of file on stdin.
  close(inPipe[1]);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(spec.timeout_seconds);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    // The wait shrinks as time passes: with a 5 second timeout and 3.2 seconds gone, poll waits at
    // most 1800 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // The child is killed, the loop ends, leftover descriptors are closed below and waitpid
      // reaps it, so `signal` then reads SIGKILL.
      kill(pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

// A trailing newline adds no empty last line: "a\n\nb" gives {"a", "", "b"}, "a\n" gives {"a"} and
// "" gives none; '\r' is kept.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      out.push_back(text.substr(at));
      break;
    }
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

}  // namespace test_support
