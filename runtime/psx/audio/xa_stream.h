#pragma once
#include "quorin/log.h"

namespace psx::audio {

// The CD-XA audio ring the SPU's CD input pulls from. Stand-in: it holds no
// audio; pointing the pull at it is logged on "xa".
class XaStream {
 public:
  void bindSamplePull() {
    static const quorin::Channel xa{"xa"};
    quorin::debug(xa, "bindSamplePull");
  }
};

}  // namespace psx::audio
