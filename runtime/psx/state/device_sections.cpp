/*
 * Saves, checks and restores the SPU and MDEC sections, both taken from the Veruro core's
 * per-device state. The SPU payload is a layout byte, the core's bytes as a blob, then the SPU
 * wrapper's field run to the end. The MDEC payload is the core's bytes alone. Each read checks its
 * bytes without touching the game's devices, the SPU field run on a scratch SpuDevice. Each apply
 * loads the kept bytes and aborts through checkedStateRefused if a checked stream is still
 * refused.
 */
#include "runtime/psx/audio/spu_device.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/state/machine_sections.h"
#include "runtime/psx/state/veruro_device_state.h"

namespace psx::state {

namespace {

constexpr std::uint8_t kSpuLayout = 1;

}  // namespace

bool writeSpuSection(Game& game, BlobWriter& writer, std::string& error) {
  VeruroDeviceState state;
  if (!state.save(*game.core, VeruroDevice::kSpu, error)) return false;
  writer.u8(kSpuLayout);
  writer.blob(state.bytes());
  // The field run is written last and unframed: the reader takes every byte after the core blob as
  // the run.
  game.spu().saveField(writer);
  return true;
}

bool readSpuSection(Game& game, std::span<const std::uint8_t> payload, SpuSection& out, std::string& error) {
  BlobReader reader(payload);
  if (!reader.expectLayout("veruro.spu", kSpuLayout, error)) return false;
  out.core = reader.blob();
  // Stops on a truncated or malformed prefix before the core check runs on a partial blob.
  if (!reader.decoded("veruro.spu", error)) return false;
  if (!VeruroDeviceState::check(*game.core, VeruroDevice::kSpu, out.core, error)) return false;
  // A view into the payload, not a copy, so the payload's bytes must stay alive until the apply.
  out.fieldRun = payload.subspan(reader.position());
  // A throwaway device takes the field run, so a refused run leaves the game's SPU untouched.
  SpuDevice scratch;
  BlobReader fieldRun(out.fieldRun);
  return scratch.loadField(fieldRun, error);
}

void applySpuSection(Game& game, const SpuSection& in) {
  std::string error;
  // The load drives the interrupt line to the saved latch, and a rising
  // edge there is no new interrupt: the saved I_STAT, back already, says
  // what the guest has yet to acknowledge.
  const std::uint32_t iStat = game.iStat;
  if (!VeruroDeviceState::load(*game.core, VeruroDevice::kSpu, in.core, error)) {
    checkedStateRefused("the SPU core", error);
  }
  game.iStat = iStat;
  BlobReader fieldRun(in.fieldRun);
  if (!game.spu().loadField(fieldRun, error)) checkedStateRefused("the SPU device", error);
}

bool writeMdecSection(Game& game, BlobWriter& writer, std::string& error) {
  VeruroDeviceState state;
  if (!state.save(*game.core, VeruroDevice::kMdec, error)) return false;
  writer.bytes(state.bytes());
  return true;
}

bool readMdecSection(Game& game, std::span<const std::uint8_t> payload, std::span<const std::uint8_t>& out,
                     std::string& error) {
  // The whole payload is the core's bytes, so the kept span is the payload itself.
  if (!VeruroDeviceState::check(*game.core, VeruroDevice::kMdec, payload, error)) return false;
  out = payload;
  return true;
}

void applyMdecSection(Game& game, std::span<const std::uint8_t> in) {
  std::string error;
  if (!VeruroDeviceState::load(*game.core, VeruroDevice::kMdec, in, error)) checkedStateRefused("the MDEC core", error);
}

}  // namespace psx::state
