// Closes the window of a process whose host input does or does not hold the
// session's quit flag ("flag" or "no-flag"), then goes on to its teardown.
#include <cstdio>
#include <string_view>

#include <SDL3/SDL.h>

#include "runtime/psx/host/quit_scope.h"
#include "runtime/psx/input/host_input.h"

int main(int argc, char** argv) {
  const bool withFlag = argc > 1 && std::string_view(argv[1]) == "flag";
  psx::host::QuitScope quit;
  {
    psx::input::HostInput input;
    if (withFlag) input.attachQuitScope(&quit);
    SDL_Event event{};
    event.type = SDL_EVENT_QUIT;
    if (!SDL_PushEvent(&event)) return 3;
    input.drainEvents();
    std::printf("quit requested: %d\n", quit.requested ? 1 : 0);
  }
  std::printf("teardown ran\n");
  return 0;
}
