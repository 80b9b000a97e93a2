/*
 * Declares the function that registers the per-level globals table override.
 */
#pragma once

class Core;

namespace zolte1::native {

// "apply_per_level_globals_table".
void registerLevelGlobalsTableOverrides(Core& core);

}  // namespace zolte1::native
