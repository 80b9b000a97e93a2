/*
 * Runs the SPU's and the MDEC's own state actions, where action 0 saves into a stream and 1 loads
 * from one, against whichever block is bound. save and load first bind the running game's block.
 * check instead saves the live block, replays that and the offered bytes into a scratch device,
 * and rebinds what was bound before, so the machine is untouched. The extern StateAction runs both
 * devices on one stream.
 */
#include "runtime/psx/state/veruro_device_state.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "devices/mdec/mdec.h"
#include "devices/spu/spu.h"
#include "runtime/psx/audio/spu_device.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/movie/mdec_device.h"

namespace psx::state {

StateBuffer readOnlyStream(std::span<const std::uint8_t> bytes) {
  StateBuffer stream;
  // The const is dropped only to fit the stream type; a load only reads through it.
  stream.data = const_cast<std::uint8_t*>(bytes.data());
  // Sizes past 32 bits are clamped, and capacity equals length, so no room is claimed beyond the
  // given bytes.
  stream.length = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), UINT32_MAX));
  stream.capacity = stream.length;
  return stream;
}

namespace {

const char* nameOf(VeruroDevice device) { return device == VeruroDevice::kSpu ? "SPU" : "MDEC"; }

// Returns the device's state action as a plain function pointer so callers treat both devices
// alike.
int (*actionOf(VeruroDevice device))(StateBuffer*, int) {
  return device == VeruroDevice::kSpu ? SPU_StateAction : MDEC_StateAction;
}

// Frees its buffer on every exit from the scope; copying is deleted so no buffer is freed twice.
struct OwnedStream : StateBuffer {
  OwnedStream() = default;
  OwnedStream(const OwnedStream&) = delete;
  OwnedStream& operator=(const OwnedStream&) = delete;
  ~OwnedStream() { VRSS_FreeBuffer(this); }
};

std::string refusedText(VeruroDevice device, std::size_t offered, std::string_view reason) {
  return fmt::format("Veruro {}_StateAction could not read its section ({} bytes offered): {}", nameOf(device), offered,
                     reason);
}

// True, with the error set, when there is nothing to load; callers stop before binding anything.
bool empty(VeruroDevice device, std::span<const std::uint8_t> bytes, std::string& error) {
  if (!bytes.empty()) return false;
  error = fmt::format("Veruro {} section is empty", nameOf(device));
  return true;
}

void bindGameBlock(Core& core, VeruroDevice device) {
  Game& game = core.requireGame();
  // The SPU block is pointed at this machine before it is bound; the MDEC block is bound with
  // nothing more.
  if (device == VeruroDevice::kSpu) {
    game.spu().machine = &core;
    game.spu().bind();
  } else {
    game.mdec().bind();
  }
}

// Loads the live block's own fields and then the offered section into a
// scratch device of the same kind. A scratch SPU has no machine, so the
// interrupt line its load drives reaches nobody. Whatever was bound before
// is bound again.
template <typename Device, auto kCurrentBlock, auto kBindBlock>
bool acceptsOnScratch(Device& live, int (*action)(StateBuffer*, int), std::span<const std::uint8_t> bytes,
                      std::string& error) {
  // What is bound now is captured first so it can be restored whatever the outcome.
  auto* const boundBlock = kCurrentBlock();
  auto* const boundDevice = Device::bound();
  live.bind();
  OwnedStream seed;
  // Saving the live block gives the seed that makes the scratch start as its copy.
  bool accepted = action(&seed, 0) != 0;
  if (accepted) {
    Device scratch;
    scratch.bind();
    StateBuffer own = readOnlyStream({seed.data, seed.length});
    StateBuffer offered = readOnlyStream(bytes);
    // The seed loads first, so fields the offered section lacks keep the live values; && skips the
    // offered load if the seed is refused.
    accepted = action(&own, 1) != 0 && action(&offered, 1) != 0;
  }
  if (!accepted) error = VRSS_LastError();
  // The device is rebound first, then the block pointer captured at entry, so the block ends as it
  // began even when no device was bound.
  if (boundDevice) boundDevice->bind();
  kBindBlock(boundBlock);
  return accepted;
}

}  // namespace

bool VeruroDeviceState::save(Core& core, VeruroDevice device, std::string& error) {
  bindGameBlock(core, device);
  clear();
  // clear frees any earlier save, so the buffer holds only this one.
  if (!actionOf(device)(&buffer_, 0)) {
    error = fmt::format("Veruro {}_StateAction refused to save", nameOf(device));
    return false;
  }
  // A save that reports success but writes nothing is treated as a failure.
  if (buffer_.length == 0) {
    error = fmt::format("Veruro {}_StateAction wrote 0 bytes", nameOf(device));
    return false;
  }
  return true;
}

bool VeruroDeviceState::load(Core& core, VeruroDevice device, std::span<const std::uint8_t> bytes,
                             std::string& error) {
  if (empty(device, bytes, error)) return false;
  bindGameBlock(core, device);
  StateBuffer stream = readOnlyStream(bytes);
  if (!actionOf(device)(&stream, 1)) {
    error = refusedText(device, bytes.size(), VRSS_LastError());
    return false;
  }
  // A loaded block is a running one: the power-on of a machine's first
  // field must not wipe it.
  Game& game = core.requireGame();
  if (device == VeruroDevice::kSpu) {
    // Set only after a successful load; a refused load leaves the flag untouched.
    game.spu().powered = true;
  } else {
    game.mdec().powered = true;
  }
  return true;
}

bool VeruroDeviceState::check(Core& core, VeruroDevice device, std::span<const std::uint8_t> bytes,
                              std::string& error) {
  if (empty(device, bytes, error)) return false;
  Game& game = core.requireGame();
  std::string reason;
  const bool accepted =
      device == VeruroDevice::kSpu
          ? acceptsOnScratch<SpuDevice, SPU_CurState, SPU_BindState>(game.spu(), SPU_StateAction, bytes, reason)
          : acceptsOnScratch<MdecDevice, MDEC_CurState, MDEC_BindState>(game.mdec(), MDEC_StateAction, bytes, reason);
  // The bare reason from the scratch run is wrapped with the device and size, matching load's
  // message.
  if (!accepted) error = refusedText(device, bytes.size(), reason);
  return accepted;
}

}  // namespace psx::state

extern "C" int StateAction(StateBuffer* stream, int load) {
  // Both results are computed before combining, so the MDEC runs even after an SPU failure; its
  // section follows the SPU's in the stream, and a load must meet them in that order.
  const int spu = SPU_StateAction(stream, load);
  const int mdec = MDEC_StateAction(stream, load);
  return spu != 0 && mdec != 0 ? 1 : 0;
}
