// The render device's submission and renderer-fault latch, with the marker
// file a fault leaves for the next run.
#include "runtime/psx/render/fault_latch.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <SDL3/SDL.h>
#include <fmt/format.h>

#include "quorin/log.h"
#include "quorin/regular_file.h"
#include "quorin/user_data.h"
#include "runtime/psx/render/render_device.h"

namespace psx::render {
namespace {

// At most this many bytes of an earlier marker are read back and logged.
constexpr std::size_t kMarkerReportLimit = 511;

// Names the cause in the latched detail; a value outside the enum gives "?".
const char* faultCauseName(FaultCause cause) {
  switch (cause) {
    case FaultCause::kGpuFault: return "GPU fault";
    case FaultCause::kDrawListCycle: return "draw-list cycle";
  }
  return "?";
}

// The text the player sees in the error box, above the detail line.
const char* faultNotice(FaultCause cause) {
  switch (cause) {
    case FaultCause::kGpuFault:
      return "The graphics device failed and the game cannot draw any more, so it will close.";
    case FaultCause::kDrawListCycle:
      return "The game asked to draw a list that never ends, which hangs a PlayStation, so it will close.";
  }
  return "?";
}

// "gpu_fault" in the product's user-data directory, which it creates; empty
// (with a warning) when there is none or it cannot be made.
std::filesystem::path faultMarkerPath() {
  const auto directory = quorin::platform::user_data_directory("corvane");
  if (!directory) return {};
  std::string error;
  if (!quorin::platform::ensure_user_data_directory(*directory, error)) {
    quorin::warn("render", "cannot create {}: {}", directory->string(), error);
    return {};
  }
  return *directory / "gpu_fault";
}

// Three lines: a heading, where the fault happened, and what SDL or the fence check reported.
std::string faultMarkerText(std::string_view where, std::string_view detail) {
  return fmt::format("corvane GPU fault\nwhere: {}\ndetail: {}\n", where, detail);
}

}  // namespace

void endOnRefusal(const char* function) {
  quorin::error("render", "{} failed: {}", function, SDL_GetError());
  std::exit(2);
}

bool RenderDevice::submit(SDL_GPUCommandBuffer* commands, std::string_view label) {
  // A null buffer fails without latching; only a refused submission turns the renderer off.
  if (!commands) return false;
  if (SDL_SubmitGPUCommandBuffer(commands)) return true;
  failDevice(label, SDL_GetError());
  return false;
}

bool RenderDevice::submitAndWait(SDL_GPUCommandBuffer* commands, std::string_view label) {
  if (!commands) return false;
  SDL_GPUFence* fence = SDL_SubmitGPUCommandBufferAndAcquireFence(commands);
  if (!fence) {
    failDevice(label, SDL_GetError());
    return false;
  }
  // Polled rather than waited on, so a lost device cannot hang the process.
  const Uint64 start = SDL_GetTicks();
  for (;;) {
    if (SDL_QueryGPUFence(device_, fence)) {
      SDL_ReleaseGPUFence(device_, fence);
      return true;
    }
    // The unsigned tick difference is checked after each 1 ms sleep, so the wait lasts about
    // fenceBudgetMs_ plus one poll.
    if (SDL_GetTicks() - start >= fenceBudgetMs_) break;
    SDL_Delay(1);
  }
  // The fence is released on both paths. A timeout is treated as a GPU fault, like a refused
  // submission.
  SDL_ReleaseGPUFence(device_, fence);
  failDevice(label, "fence did not signal within the wall-clock budget");
  return false;
}

void RenderDevice::failDevice(std::string_view where, std::string_view detail) {
  // latchFault keeps only the first fault, but the marker is written on every call, so the file
  // holds the most recent failure.
  latchFault(FaultCause::kGpuFault, where, detail);
  persistFault(where, detail);
}

void RenderDevice::latchFault(FaultCause cause, std::string_view where, std::string_view detail) {
  // Later faults are dropped, so the detail and the cause shown to the player stay those of the
  // first one.
  if (faultLatched_) return;
  faultLatched_ = true;
  faultCause_ = cause;
  // The detail reads as "<cause> at <where>: <detail>", and reportFaultToPlayer shows it under the
  // notice.
  faultDetail_ = fmt::format("{} at {}: {}", faultCauseName(cause), where, detail);
  disable();
  quorin::error("render",
                "{}; the renderer is latched off for the rest of this process and no later capture is a picture of "
                "the game",
                faultDetail_);
}

void RenderDevice::persistFault(std::string_view where, std::string_view detail) {
  const std::filesystem::path path = faultMarkerPath();
  if (path.empty()) {
    quorin::warn("render", "cannot record the GPU fault: no user data directory");
    return;
  }
  std::string error;
  // A failed write is only a warning; the fault stays latched for this process either way.
  if (!quorin::platform::write_file_atomically(path, faultMarkerText(where, detail), error)) {
    quorin::warn("render", "could not write the GPU-fault marker {}", path.string());
    return;
  }
  quorin::error("render", "GPU fault recorded in {}", path.string());
}

void RenderDevice::reportRecordedFault() {
  const std::filesystem::path path = faultMarkerPath();
  if (path.empty()) return;
  quorin::platform::FileFailure failure;
  std::optional<std::string> text = quorin::platform::read_regular_head(path, kMarkerReportLimit, failure);
  if (!text) return;
  // Newlines become spaces, so the three marker lines log as one line.
  std::replace(text->begin(), text->end(), '\n', ' ');
  quorin::warn("render", "an earlier run recorded a GPU fault in {}: {}; the kernel log names the process it hit",
               path.string(), *text);
  // Kept so that notePresented can delete the marker once this run presents without a fault.
  recordedMarker_ = path;
}

void RenderDevice::notePresented() {
  // With no recorded marker, or once this run has faulted, the marker is left in place.
  if (recordedMarker_.empty() || faultLatched_) return;
  std::error_code ec;
  // remove returns false with no error when the file is already gone; that case logs nothing.
  if (std::filesystem::remove(recordedMarker_, ec)) {
    quorin::info("render", "this run presents without a GPU fault: removed the marker {}", recordedMarker_.string());
  } else if (ec) {
    quorin::warn("render", "could not remove the GPU-fault marker {}: {}", recordedMarker_.string(), ec.message());
  }
  // Cleared on every outcome, so a failed removal is not tried again.
  recordedMarker_.clear();
}

void RenderDevice::reportFaultToPlayer() {
  // Shows the notice for the latched cause, then the detail of the first fault.
  window_.showError(title_ ? title_ : "corvane", fmt::format("{}\n{}", faultNotice(faultCause_), faultDetail_));
}

}  // namespace psx::render
