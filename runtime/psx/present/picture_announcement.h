#pragma once
#include <cstdint>

class Core;

namespace psx::picture {

// Logs the shape of the built picture whenever it changes, and warns when a
// wide picture was asked for and did not happen.
void announceOnChange(Core& core, std::int32_t renderWidth);

}  // namespace psx::picture
