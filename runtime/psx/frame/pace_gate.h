#pragma once

namespace psx::frame {

// Lets whoever holds it run fields unpaced for a while (a replay catching up
// to where it resumes, say): while a Game holds a gate whose flag is clear,
// the pacer does not sleep and the host audio feed queues nothing.
struct PaceGate {
  bool paced = true;
};

inline bool pacingSuspended(const PaceGate* gate) { return gate != nullptr && !gate->paced; }

}  // namespace psx::frame
