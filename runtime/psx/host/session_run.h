#pragma once

// A run's end requests, which the title session polls after every step.
// Stand-in: the two flags alone.
struct SessionRun {
  // Set by the frame driver when the guest's run is over.
  bool runEnded = false;
  // Set to leave the session for the title selector.
  bool returnToSelector = false;
};
