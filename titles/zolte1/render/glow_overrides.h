#pragma once

class Core;

namespace zolte1::glows {

// Installs the glow fan and sparkle overrides.
void registerOverrides(Core& core);

}  // namespace zolte1::glows
