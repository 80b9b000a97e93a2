#pragma once

// A run's end requests: raised by the title code, polled by the title
// session after every step, which ends with the matching end code.
struct SessionRun {
  // Set by the frame driver when the guest's run is over.
  bool runEnded = false;
  // Set to leave the session for the title selector.
  bool returnToSelector = false;
};
