#pragma once

// How a debug command line fared, so the endpoint can answer a client's
// script with a status as well as the text.
enum class CommandOutcome {
  kAnswered,
  // No verb of that name.
  kUnknownVerb,
  // A verb that cannot run now (no machine to reach, say).
  kRefused,
  // The game thread did not answer in time.
  kTimedOut,
};
