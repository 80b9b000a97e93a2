#pragma once
#include "quorin/log.h"

namespace psx::cd {
class CdController;
class Disc;
}  // namespace psx::cd

namespace psx::audio {

// The CD-XA audio ring the SPU's CD input pulls from. Stand-in: it holds no
// audio; it only keeps the disc and controller its sectors would come from,
// and resetting it or releasing the pull is logged on "xa".
class XaStream {
 public:
  void reset() { quorin::debug(channel(), "reset"); }
  void releaseSamplePull() { quorin::debug(channel(), "releaseSamplePull"); }
  void attachSource(psx::cd::Disc* disc, psx::cd::CdController* controller) {
    disc_ = disc;
    controller_ = controller;
  }
  psx::cd::Disc* sourceDisc() const { return disc_; }
  psx::cd::CdController* sourceController() const { return controller_; }

 private:
  static const quorin::Channel& channel() {
    static const quorin::Channel xa{"xa"};
    return xa;
  }

  psx::cd::Disc* disc_ = nullptr;
  psx::cd::CdController* controller_ = nullptr;
};

}  // namespace psx::audio
