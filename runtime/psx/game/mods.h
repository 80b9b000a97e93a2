#pragma once

// The player's enhancement settings of one Game. Stand-in: only in-between
// frames, off until someone turns them on.
class Mods {
 public:
  bool fps60 = false;
};
