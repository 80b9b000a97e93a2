#pragma once

class Core;

namespace zolte1::native {

// "fade_pixel_runs": copies runs of pixel words with every byte faded.
void registerPixelFadeOverrides(Core& core);

}  // namespace zolte1::native
