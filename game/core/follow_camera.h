#pragma once

namespace zolte {

// The guest routines around a title's follow camera that the right stick
// steers. Stand-in: no title names them yet.
struct FollowCameraFacts {};

}  // namespace zolte
