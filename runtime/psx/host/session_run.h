#pragma once

// A run's end requests: raised by the title code, polled by the title
// session after every step, which ends with the matching end code.
struct SessionRun {
  // Set by the frame driver when the guest's run is over.
  bool runEnded = false;
  // Set with runEnded when the game's own code stopped the run (a fault, a
  // routine that never returned, a clock it holds): the place logged it, and
  // the end is a failure the player is told of.
  bool guestFailed = false;
  // Set to leave the session for the title selector.
  bool returnToSelector = false;

  void endOnGuestFailure() {
    runEnded = true;
    guestFailed = true;
  }
};
