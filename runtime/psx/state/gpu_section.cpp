#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "devices/gpu/gpu.h"
#include "devices/state/state_section.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/gpu/gp0_record_tap.h"
#include "runtime/psx/gpu/gpu_device.h"
#include "runtime/psx/gpu/host_packets.h"
#include "runtime/psx/state/machine_sections.h"

namespace psx::state {

namespace {

constexpr std::uint8_t kGpuLayout = 10;
constexpr std::int32_t kVramWidth = 1024;
constexpr std::int32_t kVramHeight = 512;

// Runs the GPU core's own load over a scratch block, so that a stream it
// refuses is known before the machine's block is touched.
bool coreAccepts(std::span<const std::uint8_t> bytes, std::string& error) {
  GPU_State* const bound = GPU_CurState();
  GPU_State* const scratch = GPU_NewState();
  GPU_BindState(scratch);
  bool accepted = false;
  if (GPU_Init(false, 0, 239, 0)) {  // as every GPU device starts its block
    StateBuffer stream;
    stream.data = const_cast<std::uint8_t*>(bytes.data());
    stream.length = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), UINT32_MAX));
    stream.capacity = stream.length;
    accepted = GPU_StateAction(&stream, 1) != 0;
    if (!accepted) error = VRSS_LastError();
    GPU_Destroy();
  } else {
    error = "no memory for a scratch GPU block";
  }
  GPU_FreeState(scratch);
  GPU_BindState(bound);
  return accepted;
}

[[noreturn]] void checkedStateRefused(std::string_view what, const std::string& error) {
  quorin::error("state", "FATAL: {} refused a checked state: {}", what, error);
  std::abort();
}

}  // namespace

GpuSection::GpuSection() = default;
GpuSection::~GpuSection() = default;

void writeGpuSection(Game& game, BlobWriter& writer) {
  Core& core = *game.core;
  psx::gpu::GpuDevice& gpu = core.gpu();
  writer.u8(kGpuLayout);
  writer.blob(gpu.saveState());
  const std::optional<std::uint64_t> clock = gpu.clockTicks();
  writer.boolean(clock.has_value());
  writer.u64(clock.value_or(0));
  core.hostPackets().save(writer);
  gpu.recordTap().save(writer);
  // The host renderer's canvas windows plug in here when its render state
  // joins the machine; until then there are none, and the two margin pairs
  // are carried as 0.
  writer.u8(0);
  for (int i = 0; i < 4; ++i) writer.i32(0);
  // The frame presenter's held records follow here once the field loop lands.
}

bool readGpuSection(std::span<const std::uint8_t> payload, GpuSection& out, std::string& error) {
  BlobReader reader(payload);
  out.payload = payload;
  if (!reader.expectLayout("gpu", kGpuLayout, error)) return false;
  out.core = reader.blob();
  const bool clocked = reader.boolean();
  const std::uint64_t clock = reader.u64();
  if (!reader.decoded("gpu", error)) return false;
  out.clock = clocked ? std::optional<std::uint64_t>(clock) : std::nullopt;
  std::string coreError;
  if (!coreAccepts(out.core, coreError)) {
    error = fmt::format("the GPU device did not accept its {}-byte state stream ({})", out.core.size(), coreError);
    return false;
  }
  out.hostPacketsAt = reader.position();
  psx::gpu::HostPackets scratchPackets;
  if (!scratchPackets.load(reader, error)) return false;
  out.tap = std::make_unique<psx::gpu::TapResume>();
  if (!psx::gpu::Gp0RecordTap::read(reader, *out.tap, error)) return false;
  const std::uint8_t canvases = reader.u8();
  for (std::uint32_t i = 0; i < canvases; ++i) {
    const std::int32_t left = reader.i32();
    const std::int32_t top = reader.i32();
    const std::int32_t right = reader.i32();
    const std::int32_t bottom = reader.i32();
    if (!reader.ok() || left < 0 || top < 0 || right <= left || bottom > kVramHeight || right > kVramWidth ||
        bottom <= top) {
      error = "gpu section: a record canvas's buffer or windows do not decode";
      return false;
    }
  }
  reader.i32();
  reader.i32();
  const std::int32_t secondMarginX = reader.i32();
  const std::int32_t secondMarginY = reader.i32();
  if (!reader.ok() || secondMarginX < 0 || secondMarginY < 0) {
    error = "gpu section: a record canvas's buffer or windows do not decode";
    return false;
  }
  return reader.decoded("gpu", error);
}

void applyGpuSection(Game& game, GpuSection& in) {
  Core& core = *game.core;
  std::string error;
  if (!core.gpu().loadState(in.core, in.clock, error)) checkedStateRefused("the GPU device", error);
  BlobReader packets(in.payload.subspan(in.hostPacketsAt));
  if (!core.hostPackets().load(packets, error)) checkedStateRefused("the host packets", error);
  core.gpu().recordTap().resume(*in.tap);
}

}  // namespace psx::state
