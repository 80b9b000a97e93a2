/*
 * Replays debug probes over a recorded pad session. The first service call reads the poke list and
 * the shot and dump frame lists from configuration, sorting the frame lists. Each call then takes
 * a screenshot or RAM and scene dumps if its frame is listed. It ends by applying every poke.
 */
#include "runtime/psx/debug/pad_frame_probes.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/cpu/executable_write.h"
#include "runtime/psx/debug/scene.h"
#include "runtime/psx/debug/snapshotter.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/platform/fs.h"
#include "runtime/psx/present/display_presenter.h"

namespace psx::debug {
namespace {

bool listed(const std::vector<std::uint32_t>& frames, std::uint32_t frame) {
  // Binary search needs the ascending order configure gives both lists.
  return std::binary_search(frames.begin(), frames.end(), frame);
}

void dumpSceneFile(Core& core, const std::string& path) {
  // The scene is captured in memory and written as one file; either failure is logged and the
  // frame goes on.
  const std::optional<std::string> text = captureText([&](std::FILE* out) { dumpScene(core, out); });
  if (!text) {
    quorin::error("gpu-diag", "could not allocate the {} diagnostic stream", "scene");
    return;
  }
  std::string error;
  if (!Fs::writeFile(path, text->data(), text->size(), error)) quorin::error("padrec", "{}", error);
}

}  // namespace

void PadFrameProbes::configure() {
  // A refused setting leaves pokes_ empty, so nothing is poked, but shots and dumps still run.
  if (std::optional<std::vector<psx::config::GuestPoke>> pokes = psx::config::guest_poke()) {
    pokes_ = std::move(*pokes);
  } else {
    quorin::error("poke",
                  "CORVANE_GUEST_POKE={} REFUSED: expected <hexaddr>:<hexval>[:1|2|4] separated by commas; nothing is "
                  "poked",
                  psx::config::guest_poke_text());
  }
  for (const psx::config::GuestPoke& poke : pokes_) {
    quorin::info("poke", "every frame: [{:08X}] = {:X} ({} byte(s))", poke.address, poke.value, poke.size);
  }
  shotFrames_ = psx::config::pad_shot_frames();
  std::sort(shotFrames_.begin(), shotFrames_.end());
  dumpFrames_ = psx::config::pad_dump_frames();
  std::sort(dumpFrames_.begin(), dumpFrames_.end());
  configured_ = true;
}

void PadFrameProbes::service(Game& game, std::uint32_t frame) {
  // Configuration is read lazily, once, at the first serviced frame.
  if (!configured_) configure();
  Core& core = *game.core;
  if (listed(shotFrames_, frame)) {
    const std::string path = fmt::format("scratch/screenshots/padshot_{}.ppm", frame);
    std::string error;
    if (game.displayPresenter().shot(path, error)) {
      quorin::info("padrec", "shot at replay-frame {} -> {}", frame, path);
    } else {
      quorin::error("padrec", "shot at replay-frame {} failed: {}", frame, error);
    }
  }
  // Dumps run before this frame's pokes, so they show memory as the session left it.
  if (listed(dumpFrames_, frame)) {
    Snapshotter::writeRam(core, fmt::format("scratch/bin/padram_{}.bin", frame));
    dumpSceneFile(core, fmt::format("scratch/bin/padscene_{}.txt", frame));
  }
  // Through the machine's own stores, so code compiled over a poked word is
  // dropped and the store journal and owner ledger see the write.
  for (const psx::config::GuestPoke& poke : pokes_) {
    constexpr auto kSource = psx::cpu::ExecutableWriteSource::kMappedStore;
    if (poke.size == 4) {
      core.mem_w32(poke.address, poke.value, kSource);
    } else if (poke.size == 2) {
      core.mem_w16(poke.address, poke.value & 0xFFFF, kSource);
    } else {
      core.mem_w8(poke.address, poke.value & 0xFF, kSource);
    }
  }
}

}  // namespace psx::debug
