#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/psx/input/card_identity.h"
#include "runtime/psx/input/pad_recording.h"

namespace psx::input {

class PadRecordingWriter;
class PhaseReplay;

// What the pad service hands over once, on its first field.
struct PadSessionConfig {
  std::string recordPath;
  std::string replayPath;
  std::string resumePath;
  bool windowShown = false;
  // The title selector's panels: no sink, no replay, no resume.
  bool liveInputOnly = false;
  // The memory card as the run starts; none leaves the card unknown.
  std::function<CardSnapshot()> cardSnapshot;
};

// Decides once per Game where its pad input is recorded and whether a
// recorded run is played back, then sits in the per-field pad service: it
// may replace the live port-1 mask with a replayed one, records the mask
// actually used and streams it to the recording file. A replay plays a
// recording back from boot and then hands control to the player; a resume
// does the same unpaced and muted until the hand-over. Recording never
// stops, so a replayed or resumed run can itself be resumed.
class PadRecordReplay {
 public:
  static constexpr std::uint32_t kNeutralWaitLimit = 3600;
  static constexpr const char* kDefaultSink = "scratch/bin/pad_session.pad";
  // The five rotated predecessors of the default sink, 1 the newest.
  static constexpr int kRotatedSinks = 5;
  static std::string rotatedSinkPath(int number);

  PadRecordReplay();
  ~PadRecordReplay();
  PadRecordReplay(const PadRecordReplay&) = delete;
  PadRecordReplay& operator=(const PadRecordReplay&) = delete;

  bool configured() const { return configured_; }
  void configure(const PadSessionConfig& config);
  // The mask for a field spent in `phase` whose live port-1 mask is `live`.
  std::uint16_t service(std::uint64_t phase, std::uint16_t live);
  // The session recording, or its first `limit` frames (0: all), written
  // atomically; false without a path or frames, or when the write fails.
  bool saveRecording(const std::string& path, std::uint64_t limit) const;

  // A replay exists and still drives the pad.
  bool replayDriving() const;
  // A resume is fast-forwarding: fields run unpaced and muted.
  bool resuming() const { return resume_ && replayDriving(); }
  std::uint32_t serviced() const { return serviced_; }
  const PadRecording& recording() const { return recording_; }
  const std::vector<std::uint8_t>& cardImage() const { return cardImage_; }

 private:
  // `playbackPath`: the recording this run plays back, already read; the
  // sink never records over it.
  void openSink(const PadSessionConfig& config, const std::string& playbackPath);
  bool rotateDefaultSink();
  void loadReplay(const std::string& path, const CardIdentity& card);

  bool configured_ = false;
  std::uint32_t serviced_ = 0;
  PadRecording recording_;
  std::vector<std::uint8_t> cardImage_;
  std::unique_ptr<PadRecordingWriter> sink_;
  std::unique_ptr<PhaseReplay> replay_;
  bool resume_ = false;
  bool handOverAnnounced_ = false;
  bool replayChecked_ = false;
};

}  // namespace psx::input
