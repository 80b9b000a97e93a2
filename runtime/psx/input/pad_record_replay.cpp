/*
 * Sets up one session's recording and playback from a PadSessionConfig, then filters every field's
 * pad mask. configure snapshots the memory card and picks replay or resume, with resume winning.
 * It loads the playback file before it opens the recording sink. service then substitutes replayed
 * masks for as long as the PhaseReplay yields them. It appends every mask actually used to the
 * in-memory recording and to the streamed sink. saveRecording writes the in-memory copy, whole or
 * cut to a frame limit.
 */
#include "runtime/psx/input/pad_record_replay.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "quorin/log.h"
#include "runtime/psx/input/pad_recording_writer.h"
#include "runtime/psx/input/phase_replay.h"
#include "runtime/psx/platform/fs.h"

namespace psx::input {
namespace {

constexpr std::string_view kChannel = "padrec";

// equivalent compares file identity, so two spellings of one file match; any error it reports
// counts as not the same file.
bool sameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace

PadRecordReplay::PadRecordReplay() = default;
PadRecordReplay::~PadRecordReplay() = default;

// Number n gives scratch/bin/pad_session.n.pad, so 1 is the newest predecessor and 5 the oldest
// kept.
std::string PadRecordReplay::rotatedSinkPath(int number) {
  return fmt::format("scratch/bin/pad_session.{}.pad", number);
}

void PadRecordReplay::configure(const PadSessionConfig& config) {
  // Set before any early return, so a live-input-only session also reports itself configured.
  configured_ = true;
  CardSnapshot card;
  // Without a snapshot callback the recording carries a default CardIdentity and cardImage_ stays
  // empty.
  if (config.cardSnapshot) card = config.cardSnapshot();
  recording_ = PadRecording(card.identity);
  cardImage_ = std::move(card.bytes);
  // The in-memory recording still exists here and service still appends to it; only the sink and
  // playback are skipped.
  if (config.liveInputOnly) {
    quorin::info(kChannel, "live input only: no recording sink, no replay, no resume (host-only screen)");
    return;
  }
  std::string playback = config.replayPath;
  // A resume path overrides a replay path, and it also switches loadReplay's card check and
  // messages to resume mode.
  if (!config.resumePath.empty()) {
    if (!config.replayPath.empty()) {
      quorin::warn(kChannel,
                   "both CORVANE_PAD_RESUME and CORVANE_PAD_REPLAY are set — using RESUME ({}) and IGNORING REPLAY "
                   "({}); they are two different intentions",
                   config.resumePath, config.replayPath);
    }
    playback = config.resumePath;
    resume_ = true;
  }
  // Read before the sink opens: the default sink's rotation moves the last
  // session's file, which is the one a developer most often resumes from.
  if (!playback.empty()) loadReplay(playback, recording_.card());
  openSink(config, playback);
  // loadReplay leaves replay_ empty when it refuses, so resume_ is cleared and resuming() stays
  // false for a normal paced boot.
  if (resume_ && !replay_) {
    quorin::error(kChannel,
                  "CORVANE_PAD_RESUME={} produced no replay — this run starts from BOOT with no replayed input. Not "
                  "fast-forwarding",
                  config.resumePath);
    resume_ = false;
  }
}

bool PadRecordReplay::rotateDefaultSink() {
  // Works oldest first (4 to 5, 3 to 4, ... then the default file to 1), so each rename's target
  // has already been moved on; the old 5 is overwritten.
  for (int number = kRotatedSinks - 1; number >= 0; --number) {
    const std::string from = number == 0 ? std::string(kDefaultSink) : rotatedSinkPath(number);
    const std::string to = rotatedSinkPath(number + 1);
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    // A missing predecessor is the normal case; any other failure stops the
    // rotation before a later rename or the new sink replaces a recording.
    if (ec && Fs::exists(from)) {
      quorin::error(kChannel,
                    "recording sink NOT opened: cannot rotate {} to {} ({}); the earlier recordings are left as they "
                    "are",
                    from, to, ec.message());
      return false;
    }
  }
  return true;
}

void PadRecordReplay::openSink(const PadSessionConfig& config, const std::string& playbackPath) {
  std::string path = config.recordPath;
  std::string suffix;
  // The default sink is used only with no explicit record path, no replay path and a shown window;
  // a resume path does not prevent it, because the resumed file was already read.
  if (path.empty() && config.replayPath.empty() && config.windowShown) {
    if (!rotateDefaultSink()) return;
    path = kDefaultSink;
    suffix = " (prev rotated to pad_session.1..5.pad; use replays/<cat>/<name>.pad to keep a repro)";
  }
  // An explicit record path of "0" turns recording off.
  if (path.empty() || path == "0") return;
  // Opening the sink replaces its file with a fresh header, which would destroy the recording
  // being played.
  if (!playbackPath.empty() && sameFile(path, playbackPath)) {
    quorin::error(kChannel,
                  "recording sink NOT opened: {} is the recording this run plays back; recording would "
                  "overwrite it",
                  path);
    return;
  }
  std::string error;
  // The sink's header carries the same card identity as the in-memory recording.
  sink_ = PadRecordingWriter::open(path, recording_.card(), error);
  if (!sink_) {
    quorin::error(kChannel, "recording sink NOT opened: {}", error);
    return;
  }
  quorin::info(kChannel, "recording -> {} (phase-keyed v{}, card {}){}", path, PadRecording::kVersion,
               recording_.card().describe(), suffix);
}

void PadRecordReplay::loadReplay(const std::string& path, const CardIdentity& card) {
  // The label only changes the log text; resume_ is already set by configure before this call.
  const char* mode = resume_ ? "resume" : "replay";
  std::string error;
  const std::optional<std::vector<std::uint8_t>> bytes = Fs::readFile(path, error);
  if (!bytes) {
    quorin::error(kChannel, "{} REFUSED: {}", mode, error);
    return;
  }
  DecodedPadRecording decoded = PadRecording::decode(*bytes);
  if (!decoded.recording) {
    quorin::error(kChannel, "{} REFUSED: {}: {}", mode, path, decoded.error);
    return;
  }
  const CardIdentity& recorded = decoded.recording->card();
  // An unknown card kind is accepted with a warning. A known identity that differs is refused for
  // a replay but only warned about for a resume.
  if (recorded.kind == CardIdentity::kUnknown) {
    quorin::warn(kChannel,
                 "{} {} does not record which memory card it started from (a migrated raw recording); a route that "
                 "branches on the card's contents may not follow it",
                 mode, path);
  } else if (recorded != card) {
    if (!resume_) {
      quorin::error(kChannel,
                    "replay REFUSED: {} was recorded against card {}, this run's card is {}. The title's front end "
                    "branches on what the card holds, so the same presses would answer a different screen. Point "
                    "CORVANE_CARD at a copy of the recorded card, or re-record",
                    path, recorded.describe(), card.describe());
      return;
    }
    quorin::warn(kChannel,
                 "resume: {} was recorded against card {}, this run's card is {} (the session saved since). Resuming "
                 "anyway; the phase report says where the route departs if it does",
                 path, recorded.describe(), card.describe());
  }
  // Read out before the recording is moved into the PhaseReplay.
  const std::uint64_t frames = decoded.recording->totalFrames();
  const std::size_t segments = decoded.recording->segments().size();
  const bool keyed = decoded.recording->keyed();
  replay_ = std::make_unique<PhaseReplay>(std::move(*decoded.recording), kNeutralWaitLimit);
  quorin::info(kChannel, "{} {} frame(s) in {} {} segment(s) <- {}{}", resume_ ? "RESUMING from" : "replaying", frames,
               segments, keyed ? "phase-keyed" : "UNKEYED (absolute from boot)", path,
               resume_ ? " (fast-forward: unpaced, muted, FMVs uncapped — control is handed over when the recording "
                         "runs out)"
                       : "");
}

bool PadRecordReplay::replayDriving() const { return replay_ != nullptr && replay_->running(); }

// serviced_ counts every call, so it is the number of pad fields seen since configure.
std::uint16_t PadRecordReplay::service(std::uint64_t phase, std::uint16_t live) {
  ++serviced_;
  // The phase is first known here, so the keyed-versus-unkeyed check runs once, on the first field
  // after a replay was loaded.
  if (replay_ && !replayChecked_) {
    replayChecked_ = true;
    if (phase == kUnkeyedPhase && replay_->recording().keyed()) {
      quorin::error(kChannel,
                    "replay REFUSED: the recording is phase-keyed but this title declares no input phase "
                    "(GameRuntime::inputPhase), so no segment could ever be matched");
      replay_.reset();
      resume_ = false;
    }
  }
  std::uint16_t mask = live;
  if (replay_) {
    // While the replay yields masks they replace the live one. Once it yields none, the live mask
    // passes through, and a resume announces the hand-over once.
    if (const std::optional<std::uint16_t> replayed = replay_->next(phase)) {
      mask = *replayed;
    } else if (resume_ && !handOverAnnounced_) {
      handOverAnnounced_ = true;
      quorin::info(kChannel,
                   "RESUME handed over at pad frame {} — real-time pacing, sound and control are yours. This session "
                   "keeps recording, so you can resume from here too",
                   serviced_ - 1);
    }
  }
  // Whatever mask was used, replayed or live, is recorded, which is what lets a replayed or
  // resumed run be resumed in turn.
  const PadFrame frame{phase, mask};
  const PadAppend how = recording_.append(frame);
  // The writer repeats on disk the shape change the in-memory append reported.
  if (sink_) sink_->append(frame, how);
  return mask;
}

bool PadRecordReplay::saveRecording(const std::string& path, std::uint64_t limit) const {
  // An empty recording is never written, even when the path is set.
  if (path.empty() || recording_.totalFrames() == 0) return false;
  const std::vector<std::uint8_t> bytes = recording_.encode(limit);
  std::string error;
  if (!Fs::writeFile(path, bytes.data(), bytes.size(), error)) {
    quorin::error(kChannel, "{}", error);
    return false;
  }
  return true;
}

}  // namespace psx::input
