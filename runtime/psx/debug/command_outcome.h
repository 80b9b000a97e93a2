#pragma once

// How a debug command line fared, so the endpoint can answer a client's
// script with a status as well as the text.
enum class CommandOutcome {
  kAnswered,
  // No verb of that name.
  kUnknownVerb,
  // Arguments the verb does not take; the reply says what it does take.
  kBadArguments,
  // A verb that cannot do it now (no machine to reach, a name it refuses,
  // a file it could not write); the reply says why.
  kRefused,
  // The game thread did not answer in time.
  kTimedOut,
};
