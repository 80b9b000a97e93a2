#pragma once
#include "quorin/log.h"

class Game;

namespace psx::diag {

// The per-field digest of a run. Stand-in: each recorded field is logged on
// "field-digest".
class FieldDigest {
 public:
  void recordField(Game&) {
    static const quorin::Channel digest{"field-digest"};
    quorin::debug(digest, "recordField");
  }
};

}  // namespace psx::diag
