/*
 * Encodes the GPU section as a layout byte, the GPU core's state blob, an optional clock, the host
 * packets, the record tap, up to 255 canvas windows and the frame presenter, in that order.
 * Reading checks every part without touching the machine: the core stream on a scratch GPU block,
 * the host packets and presenter on scratch objects. It records their offsets so the apply can
 * parse them again from the same payload. The apply loads core, packets, tap and presenter, then
 * hands the windows and copies of the held records to the render state.
 */
#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "devices/gpu/gpu.h"
#include "devices/state/state_section.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/frame/frame_presenter.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/gpu/gp0_record_tap.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/gpu/host_packets.h"
#include "runtime/psx/render/render_state.h"
#include "runtime/psx/state/machine_sections.h"
#include "runtime/psx/state/veruro_device_state.h"

namespace psx::state {

namespace {

constexpr std::uint8_t kGpuLayout = 10;
constexpr std::int32_t kVramWidth = 1024;
constexpr std::int32_t kVramHeight = 512;
// The count is carried in one byte.
constexpr std::size_t kMaxCanvases = 255;

// Runs the GPU core's own load over a scratch block, so that a stream it
// refuses is known before the machine's block is touched. The scratch
// starts as a copy of the machine's block: a stream that leaves fields out
// is judged against the values the block would keep.
bool coreAccepts(psx::gpu::GpuDevice& live, std::span<const std::uint8_t> bytes, std::string& error) {
  // The bound block is remembered so it is rebound on every path, whether the check passes or not.
  GPU_State* const bound = GPU_CurState();
  const std::vector<std::uint8_t> own = live.saveState();
  GPU_State* const scratch = GPU_NewState();
  GPU_BindState(scratch);
  bool accepted = false;
  if (GPU_Init(false, 0, 239, 0)) {  // as every GPU device starts its block
    StateBuffer ownStream = readOnlyStream(own);
    StateBuffer offered = readOnlyStream(bytes);
    // The && short-circuits: if the machine's own bytes are refused, the offered stream is never
    // tried and the error names that first load.
    accepted = GPU_StateAction(&ownStream, 1) != 0 && GPU_StateAction(&offered, 1) != 0;
    if (!accepted) error = VRSS_LastError();
    GPU_Destroy();
  } else {
    error = "no memory for a scratch GPU block";
  }
  GPU_FreeState(scratch);
  // Freeing the scratch first and rebinding after leaves the machine's block bound exactly as
  // before the check.
  GPU_BindState(bound);
  return accepted;
}

}  // namespace

// Defined here, where TapResume is complete, since the header only forward-declares it for the
// unique_ptr member.
GpuSection::GpuSection() = default;
GpuSection::~GpuSection() = default;

void writeGpuSection(Game& game, BlobWriter& writer) {
  Core& core = *game.core;
  psx::gpu::GpuDevice& gpu = core.gpu();
  writer.u8(kGpuLayout);
  writer.blob(gpu.saveState());
  const std::optional<std::uint64_t> clock = gpu.clockTicks();
  writer.boolean(clock.has_value());
  // The u64 is written even when there is no clock, as 0, so the stream layout never depends on
  // the flag.
  writer.u64(clock.value_or(0));
  core.hostPackets().save(writer);
  gpu.recordTap().save(writer);
  const std::vector<psx::render::CanvasWindows>& windows = game.renderState().canvasWindows();
  // The count fits one byte, so at most 255 canvases are kept and any beyond are dropped by the
  // loop bound too.
  writer.u8(static_cast<std::uint8_t>(std::min<std::size_t>(windows.size(), kMaxCanvases)));
  for (std::size_t i = 0; i < windows.size() && i < kMaxCanvases; ++i) {
    const psx::render::CanvasWindows& canvas = windows[i];
    writer.i32(canvas.left);
    writer.i32(canvas.top);
    writer.i32(canvas.right);
    writer.i32(canvas.bottom);
    for (const auto& margin : canvas.margins) {
      writer.i32(margin[0]);
      writer.i32(margin[1]);
    }
  }
  game.framePresenter().save(writer);
}

bool readGpuSection(Game& game, std::span<const std::uint8_t> payload, GpuSection& out, std::string& error) {
  BlobReader reader(payload);
  // Kept so the apply can re-read the host packets and presenter at the offsets recorded below;
  // the bytes must outlive the apply.
  out.payload = payload;
  if (!reader.expectLayout("gpu", kGpuLayout, error)) return false;
  out.core = reader.blob();
  const bool clocked = reader.boolean();
  const std::uint64_t clock = reader.u64();
  if (!reader.decoded("gpu", error)) return false;
  out.clock = clocked ? std::optional<std::uint64_t>(clock) : std::nullopt;
  std::string coreError;
  // A separate error string lets the message wrap the core's own reason with the stream size.
  if (!coreAccepts(game.core->gpu(), out.core, coreError)) {
    error = fmt::format("the GPU device did not accept its {}-byte state stream ({})", out.core.size(), coreError);
    return false;
  }
  out.hostPacketsAt = reader.position();
  psx::gpu::HostPackets scratchPackets;
  // Parsed into a scratch object only to check it and advance the reader; the apply parses the
  // same bytes again into the live packets.
  if (!scratchPackets.load(reader, error)) return false;
  out.tap = std::make_unique<psx::gpu::TapResume>();
  if (!psx::gpu::Gp0RecordTap::read(reader, *out.tap, error)) return false;
  out.windows.resize(reader.u8());
  for (psx::render::CanvasWindows& canvas : out.windows) {
    canvas.left = reader.i32();
    canvas.top = reader.i32();
    canvas.right = reader.i32();
    canvas.bottom = reader.i32();
    for (auto& margin : canvas.margins) {
      margin[0] = reader.i32();
      margin[1] = reader.i32();
    }
    // Also catches a stream cut short inside the loop. Example: left 0, top 0, right 640, bottom
    // 480 passes; right 1100 fails against the 1024-wide VRAM.
    if (!reader.ok() || canvas.left < 0 || canvas.top < 0 || canvas.right <= canvas.left ||
        canvas.bottom > kVramHeight || canvas.right > kVramWidth || canvas.bottom <= canvas.top ||
        canvas.margins[1][0] < 0 || canvas.margins[1][1] < 0) {
      error = "gpu section: a record canvas's buffer or windows do not decode";
      return false;
    }
  }
  out.presenterAt = reader.position();
  auto scratchPresenter = std::make_unique<psx::frame::FramePresenter>();
  if (!scratchPresenter->load(reader, error)) return false;
  // Any bytes left after the presenter, or any read error, refuses the section.
  return reader.decoded("gpu", error);
}

void applyGpuSection(Game& game, GpuSection& in) {
  Core& core = *game.core;
  std::string error;
  if (!core.gpu().loadState(in.core, in.clock, error)) checkedStateRefused("the GPU device", error);
  BlobReader packets(in.payload.subspan(in.hostPacketsAt));
  if (!core.hostPackets().load(packets, error)) checkedStateRefused("the host packets", error);
  core.gpu().recordTap().resume(*in.tap);
  psx::frame::FramePresenter& presenter = game.framePresenter();
  BlobReader held(in.payload.subspan(in.presenterAt));
  if (!presenter.load(held, error)) checkedStateRefused("the frame presenter", error);
  std::vector<psx::present::FrameRecord> records;
  for (const psx::present::FrameRecord* record : presenter.heldRecords()) records.push_back(*record);
  // The windows are moved out, which is why the apply takes a non-const section; the records are
  // copies, so the render state owns its own.
  game.renderState().restoreRecords(std::move(in.windows), std::move(records));
}

}  // namespace psx::state
