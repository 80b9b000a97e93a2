#include "tests/support/virtual_display.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace test_support {
namespace {

constexpr int kStartTimeoutMs = 20000;
// Debian's mesa-dri package puts the OpenGL drivers outside the library path.
constexpr const char* kMesaSoftwareGl = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so";

}  // namespace

VirtualDisplay::~VirtualDisplay() {
  if (server_ <= 0) return;
  kill(server_, SIGTERM);
  waitpid(server_, nullptr, 0);
}

void holdDisplayLibrariesOpen() {
  for (const char* library : {"libX11.so.6", "libvulkan_lvp.so", kMesaSoftwareGl}) {
    dlopen(library, RTLD_NOW | RTLD_NODELETE);
  }
}

bool VirtualDisplay::start(std::string& error) {
  holdDisplayLibrariesOpen();
  std::error_code ec;
  if (!std::filesystem::exists(kLavapipeManifest, ec)) {
    error = std::string("no software Vulkan driver at ") + kLavapipeManifest +
            " (scripts/bootstrap.sh installs mesa-vulkan-drivers)";
    return false;
  }
  // Xvfb picks a free display number itself and writes it to this pipe, so
  // parallel test programs never race for one.
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    error = std::string("pipe failed: ") + std::strerror(errno);
    return false;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    error = std::string("fork failed: ") + std::strerror(errno);
    close(pipeFds[0]);
    close(pipeFds[1]);
    return false;
  }
  if (pid == 0) {
    // A test program that dies takes its server with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    // The write end must survive exec.
    const int fd = dup(pipeFds[1]);
    const std::string fdText = std::to_string(fd);
    // -noreset: by default the server resets when its last client leaves,
    // and a client that connects during the reset is refused, as a program
    // that closes one window and opens the next at once does.
    execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0",
           "1280x1024x24", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeFds[1]);
  server_ = pid;

  std::string number;
  pollfd poller{pipeFds[0], POLLIN, 0};
  for (;;) {
    const int ready = poll(&poller, 1, kStartTimeoutMs);
    if (ready <= 0) break;
    char chunk[16];
    const ssize_t n = read(pipeFds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    number.append(chunk, static_cast<std::size_t>(n));
    if (number.find('\n') != std::string::npos) break;
  }
  close(pipeFds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
  if (number.empty()) {
    error = "Xvfb did not start or gave no display number (scripts/bootstrap.sh installs xvfb)";
    return false;
  }
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
  setenv("SDL_VIDEO_DRIVER", "x11", 1);
  setenv("VK_DRIVER_FILES", kLavapipeManifest, 1);
  return true;
}

}  // namespace test_support
