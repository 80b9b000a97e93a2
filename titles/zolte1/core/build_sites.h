#pragma once

class Core;

namespace zolte1::actors {

// Installs the overrides around the game's text, digit and cursor builders,
// so that the records each builder call fills carry the call's name into
// the in-between redraws.
void registerBuildSites(Core& core);

}  // namespace zolte1::actors
