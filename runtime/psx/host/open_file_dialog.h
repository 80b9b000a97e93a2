#pragma once
#include <SDL3/SDL_dialog.h>

// The system's open-file dialog as the first-run chooser calls it. It needs
// a desktop portal or zenity and someone to answer, which a headless run
// lacks, so tests answer it through this seam instead; the answer still
// arrives through the dialog's callback, on a thread of the seam's choosing.
namespace psx::host {

using OpenFileDialog = void (*)(SDL_DialogFileCallback callback, void* userdata, SDL_Window* window,
                                const SDL_DialogFileFilter* filters, int filterCount, const char* defaultLocation,
                                bool allowMany);

// Null restores SDL's own dialog.
void setOpenFileDialog(OpenFileDialog dialog);

}  // namespace psx::host
