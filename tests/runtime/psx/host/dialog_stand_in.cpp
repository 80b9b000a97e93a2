// Stands in for zenity as SDL's open-file dialog runs it, on a machine with
// no one to answer: "--version" answers at once; as a dialog it writes its
// process id to the file PROBE_DIALOG_PID names and waits to be ended. As
// the real one, it keeps the signal mask it was started with, so a signal
// its starter blocked does not end it. With PROBE_DIALOG_LINGER_MS, what it
// leaves behind holds its output open that many milliseconds after it is
// gone, so that SDL, which reads the output to its end, answers that much
// later.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::puts("3.44.0");
    return 0;
  }
  // Standard error is the program's: a stand-in left behind by a failed
  // test is not to hold the test's pipe open.
  close(STDERR_FILENO);
  if (const char* linger = std::getenv("PROBE_DIALOG_LINGER_MS")) {
    const pid_t dialog = getpid();
    if (fork() == 0) {
      // Bounded, should a failed test leave the dialog behind.
      for (int looks = 0; looks < 30000 && getppid() == dialog; ++looks) usleep(10'000);
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(linger)));
      _exit(0);
    }
  }
  if (const char* file = std::getenv("PROBE_DIALOG_PID")) {
    // Whole or not at all: the file is watched for.
    const std::string part = std::string(file) + ".part";
    if (std::FILE* out = std::fopen(part.c_str(), "w")) {
      std::fprintf(out, "%d\n", static_cast<int>(getpid()));
      std::fclose(out);
      std::rename(part.c_str(), file);
    }
  }
  // Bounded, should a failed test leave it behind.
  for (int second = 0; second < 300; ++second) sleep(1);
  return 1;
}
