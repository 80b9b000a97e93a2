/*
 * Builds and restores a whole save-state image from a fixed table of fifteen machine sections,
 * plus a title section when the running title has a native state port. Capture runs each row's
 * writer in table order and appends its payload under the row's name, then wraps the title's state
 * in a five-byte envelope. Restore opens the file and requires the title section to be present
 * exactly when a port exists. It then finds every table section and decodes all of them into one
 * DecodedMachine before anything changes. Next it loads the title state and the card, the two
 * steps that can fail, undoing the title if either refuses. The remaining applies, which cannot
 * fail, then run in reverse table order.
 */
#include "runtime/psx/state/machine_state.h"

#include <array>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "quorin/log.h"
#include "quorin/user_data.h"
#include "runtime/psx/config/debug_knobs.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/frame/timing.h"
#include "runtime/psx/game/game.h"
#include "runtime/psx/game/game_runtime.h"
#include "runtime/psx/platform/fs.h"
#include "runtime/psx/present/replay_frame.h"
#include "runtime/psx/render/render_state.h"
#include "runtime/psx/state/machine_sections.h"
#include "runtime/psx/state/native_state_port.h"
#include "runtime/psx/state/state_file.h"

namespace psx::state {

namespace {

constexpr std::uint8_t kTitleEnvelope = 1;
// One envelope byte plus the four-byte version: the prefix restore skips before handing the
// title's bytes to the port.
constexpr std::size_t kTitleHeaderBytes = 5;

// One row per machine section, in capture order: a writer, a reader into
// DecodedMachine and an apply.
struct SectionRow {
  std::string_view name;
  bool (*write)(Game& game, BlobWriter& writer, std::string& error);
  bool (*read)(Game& game, std::span<const std::uint8_t> payload, DecodedMachine& out, std::string& error);
  // Null for the card row, whose apply can fail and is run by restore itself.
  void (*apply)(Game& game, DecodedMachine& in);
};

template <void (*kWrite)(Game&, BlobWriter&)>
bool infallible(Game& game, BlobWriter& writer, std::string&) {
  kWrite(game, writer);
  return true;
}

template <typename T, T DecodedMachine::*kMember, bool (*kRead)(BlobReader&, T&, std::string&)>
bool fromReader(Game&, std::span<const std::uint8_t> payload, DecodedMachine& out, std::string& error) {
  BlobReader reader(payload);
  return kRead(reader, out.*kMember, error);
}

template <typename T, T DecodedMachine::*kMember,
          bool (*kRead)(std::span<const std::uint8_t>, T&, std::string&)>
bool fromPayload(Game&, std::span<const std::uint8_t> payload, DecodedMachine& out, std::string& error) {
  return kRead(payload, out.*kMember, error);
}

template <typename T, T DecodedMachine::*kMember,
          bool (*kRead)(Game&, std::span<const std::uint8_t>, T&, std::string&)>
bool fromGame(Game& game, std::span<const std::uint8_t> payload, DecodedMachine& out, std::string& error) {
  return kRead(game, payload, out.*kMember, error);
}

using Span = std::span<const std::uint8_t>;

// Capture writes in this order; restore reads and applies in the reverse order.
const std::array<SectionRow, 15> kSections = {{
    {"cpu", infallible<writeCpuSection>, fromReader<CpuSection, &DecodedMachine::cpu, readCpuSection>,
     [](Game& game, DecodedMachine& in) { applyCpuSection(game, in.cpu); }},
    {"ram", infallible<writeRamSection>, fromPayload<Span, &DecodedMachine::ram, readRamSection>,
     [](Game& game, DecodedMachine& in) { applyRamSection(game, in.ram); }},
    {"images", infallible<writeImagesSection>,
     fromReader<std::vector<psx::cpu::ImageDescription>, &DecodedMachine::images, readImagesSection>,
     [](Game& game, DecodedMachine& in) { applyImagesSection(game, in.images); }},
    {"scratchpad", infallible<writeScratchpadSection>,
     fromPayload<Span, &DecodedMachine::scratchpad, readScratchpadSection>,
     [](Game& game, DecodedMachine& in) { applyScratchpadSection(game, in.scratchpad); }},
    {"gte", infallible<writeGteSection>, fromReader<GteSection, &DecodedMachine::gte, readGteSection>,
     [](Game& game, DecodedMachine& in) { applyGteSection(game, in.gte); }},
    {"gpu", infallible<writeGpuSection>, fromGame<GpuSection, &DecodedMachine::gpu, readGpuSection>,
     [](Game& game, DecodedMachine& in) { applyGpuSection(game, in.gpu); }},
    {"veruro.spu", writeSpuSection, fromGame<SpuSection, &DecodedMachine::spu, readSpuSection>,
     [](Game& game, DecodedMachine& in) { applySpuSection(game, in.spu); }},
    {"veruro.mdec", writeMdecSection, fromGame<Span, &DecodedMachine::mdec, readMdecSection>,
     [](Game& game, DecodedMachine& in) { applyMdecSection(game, in.mdec); }},
    {"cdc", infallible<writeCdcSection>,
     fromReader<psx::cd::CdController::Saved, &DecodedMachine::cdc, readCdcSection>,
     [](Game& game, DecodedMachine& in) { applyCdcSection(game, in.cdc); }},
    {"timing", infallible<writeTimingSection>, fromReader<TimingSection, &DecodedMachine::timing, readTimingSection>,
     [](Game& game, DecodedMachine& in) { applyTimingSection(game, in.timing); }},
    {"dma", infallible<writeDmaSection>, fromReader<psx::dma::DmaRegisters, &DecodedMachine::dma, readDmaSection>,
     [](Game& game, DecodedMachine& in) { applyDmaSection(game, in.dma); }},
    {"hle", infallible<writeHleSection>, fromReader<HleSection, &DecodedMachine::hle, readHleSection>,
     [](Game& game, DecodedMachine& in) { applyHleSection(game, in.hle); }},
    {"sio", infallible<writeSioSection>, fromReader<SioSection, &DecodedMachine::sio, readSioSection>,
     [](Game& game, DecodedMachine& in) { applySioSection(game, in.sio); }},
    // Applied apart, first of all: it is the one apply that can fail.
    {"card", writeCardSection, fromReader<CardSection, &DecodedMachine::card, readCardSection>, nullptr},
    {"cd", infallible<writeCdSection>, fromReader<CdSection, &DecodedMachine::cd, readCdSection>,
     [](Game& game, DecodedMachine& in) { applyCdSection(game, in.cd); }},
}};

void putTitleBack(NativeStatePort& port, const std::vector<std::uint8_t>& before) {
  BlobReader reader(before);
  std::string error;
  // The saved bytes came from this port a moment ago; if it refuses even those, there is no state
  // left to fall back to, so the process aborts.
  if (!port.load(reader, error)) {
    quorin::error("state", "FATAL: the title's native state refused its own bytes back: {}", error);
    std::abort();
  }
}

// The section count of a captured image, from its header.
std::uint32_t sectionCountOf(const std::vector<std::uint8_t>& image) {
  // A little-endian u32 at bytes 12 to 15. The top byte is cast first because a promoted int
  // shifted left by 24 could overflow. Example: bytes 15 0 0 0 give 15.
  return image[12] | image[13] << 8 | image[14] << 16 | static_cast<std::uint32_t>(image[15]) << 24;
}

}  // namespace

void checkedStateRefused(std::string_view what, const std::string& error) {
  quorin::error("state", "FATAL: {} refused a checked state: {}", what, error);
  std::abort();
}

// Null when the title declares no native state; capture then writes no title section.
NativeStatePort* MachineState::titlePort() const { return game_.core->runtime.nativeState(*game_.core); }

std::optional<std::vector<std::uint8_t>> MachineState::capture(std::string& error) {
  error.clear();
  StateImage image;
  for (const SectionRow& row : kSections) {
    BlobWriter writer;
    // The fallible writers (SPU, MDEC, card) end the capture here with nothing returned.
    if (!row.write(game_, writer, error)) return std::nullopt;
    const std::vector<std::uint8_t> payload = writer.take();
    if (!image.add(row.name, payload)) {
      error = fmt::format("section '{}' could not be appended", row.name);
      return std::nullopt;
    }
  }
  if (NativeStatePort* port = titlePort()) {
    BlobWriter writer;
    writer.u8(kTitleEnvelope);
    writer.u32(port->version());
    std::string portError;
    if (!port->save(writer, portError)) {
      error = "the title's native state refused to save: " + portError;
      return std::nullopt;
    }
    if (!image.add(section::kTitle, writer.take())) {
      error = "the title section could not be appended";
      return std::nullopt;
    }
  }
  return image.take();
}

std::optional<StateOutcome> MachineState::restore(std::span<const std::uint8_t> bytes, std::string& error) {
  // Copies the caller's bytes, then takes the moving path.
  return restore(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), error);
}

std::optional<StateOutcome> MachineState::restore(std::vector<std::uint8_t>&& bytes, std::string& error) {
  error.clear();
  // The file owns the bytes; the payload spans below, and the spans kept in the decoded machine,
  // point into it and stay valid until this function returns.
  const std::optional<StateFile> file = StateFile::open(std::move(bytes), error);
  if (!file) return std::nullopt;

  NativeStatePort* const port = titlePort();
  const std::optional<std::span<const std::uint8_t>> title = file->titlePayload();
  if (port && !title) {
    error = fmt::format(
        "this title owns native state (section '{}' version {}) and this file carries no title section; loading it "
        "would desync on the first field",
        port->sectionName(), port->version());
    return std::nullopt;
  }
  if (!port && title) {
    error =
        "this file carries a title state section and this title declares none (GameRuntime::nativeState(Core &) "
        "returns null); loading it would resume a guest whose native owners are at their power-on values";
    return std::nullopt;
  }

  std::array<std::span<const std::uint8_t>, kSections.size()> payloads;
  for (std::size_t i = 0; i < kSections.size(); ++i) {
    // Only the table's names are looked up; a missing one refuses the whole file.
    const auto payload = file->section(kSections[i].name);
    if (!payload) {
      error = fmt::format("the file carries {} sections and none of them is '{}', which this machine needs",
                          file->sectionCount(), kSections[i].name);
      return std::nullopt;
    }
    payloads[i] = *payload;
  }

  // Every section is decoded and checked before anything changes.
  auto decoded = std::make_unique<DecodedMachine>();
  for (std::size_t i = kSections.size(); i-- > 0;) {
    // The first refusal returns with the machine, title state and card file unchanged.
    if (!kSections[i].read(game_, payloads[i], *decoded, error)) return std::nullopt;
  }
  if (title) {
    BlobReader reader(*title);
    const std::uint8_t envelope = reader.u8();
    const std::uint32_t version = reader.u32();
    // A title section shorter than five bytes fails the reader check here rather than passing
    // zeros on.
    if (!reader.ok() || envelope != kTitleEnvelope) {
      error = fmt::format("the title section envelope is {}, this build writes 1", envelope);
      return std::nullopt;
    }
    // The port is not null here: a title section without a port was refused above.
    if (version != port->version()) {
      error = fmt::format("the file's title state is section '{}' version {}; this title writes version {}",
                          port->sectionName(), version, port->version());
      return std::nullopt;
    }
  }

  // The title's native state and the card file cannot be checked apart
  // from loading them: the title's is kept to put back if either refuses.
  std::optional<std::vector<std::uint8_t>> titleBefore;
  if (title) {
    BlobWriter before;
    std::string portError;
    // A snapshot of the live title state, taken before the load, to put back if the title load or
    // the card apply refuses.
    if (!port->save(before, portError)) {
      error = "the title's native state refused to save before the load: " + portError;
      return std::nullopt;
    }
    titleBefore = before.take();
    BlobReader reader(title->subspan(kTitleHeaderBytes));
    if (!port->load(reader, portError)) {
      error = "the title's native state refused to load: " + portError;
      putTitleBack(*port, *titleBefore);
      return std::nullopt;
    }
  }
  // Runs after the title load so that a refused card can still undo it; the card apply itself
  // leaves the machine as it was on failure.
  if (!applyCardSection(game_, decoded->card, error)) {
    if (titleBefore) putTitleBack(*port, *titleBefore);
    return std::nullopt;
  }
  // Reverse table order: the scratchpad is back before the ram row
  // invalidates compiled code over it, and the registers come last.
  for (std::size_t i = kSections.size(); i-- > 0;) {
    // The card row has no apply and is skipped; it was applied above.
    if (kSections[i].apply) kSections[i].apply(game_, *decoded);
  }

  StateOutcome outcome;
  outcome.sections = file->names();
  outcome.bytes = file->byteCount();
  outcome.field = game_.timing().displayField().field;
  outcome.invalidationRanges = 2;
  // Runs only after every section is back, so the port sees the whole restored machine.
  if (port) port->restored(*game_.core);
  if (psx::present::ReplayFrame* replay = game_.core->runtime.replayFrame(*game_.core)) replay->forget();
  // The next picture is the restored machine's, with nothing blended from
  // the pictures before the load.
  game_.renderState().latchRestoredDisplay();
  return outcome;
}

bool saveToFile(Core& core, const std::string& path, std::string& error) {
  error.clear();
  if (path.empty()) {
    error = "no path given";
    return false;
  }
  Game& game = core.requireGame();
  MachineState state(game);
  const std::optional<std::vector<std::uint8_t>> bytes = state.capture(error);
  if (!bytes) return false;
  // A save cut short by a crash leaves its temporary beside the file; each
  // is megabytes, and nothing else would ever remove it.
  quorin::platform::sweep_stale_temporaries(path, quorin::platform::kStaleTemporaryAge, isCutShortState);
  // Writes only after the sweep and only with a complete capture; a failed capture returns before
  // any file is touched.
  if (!Fs::writeFile(path, bytes->data(), bytes->size(), error)) return false;
  quorin::info("state", "saved {}: {} bytes, {} sections, field {}", path, bytes->size(), sectionCountOf(*bytes),
               game.timing().displayField().field);
  return true;
}

std::optional<StateOutcome> loadFromFile(Core& core, const std::string& path, std::string& error) {
  error.clear();
  if (path.empty()) {
    error = "no path given";
    return std::nullopt;
  }
  std::optional<std::vector<std::uint8_t>> bytes = Fs::readFile(path, error);
  if (!bytes) return std::nullopt;
  MachineState state(core.requireGame());
  std::optional<StateOutcome> outcome = state.restore(std::move(*bytes), error);
  if (!outcome) return std::nullopt;
  quorin::info("state", "loaded {}: {} bytes, {} sections, field {}, {} invalidation ranges", path, outcome->bytes,
               outcome->sections.size(), outcome->field, outcome->invalidationRanges);
  return outcome;
}

bool applyConfiguredState(Core& core, std::string& error) {
  error.clear();
  const std::string path = psx::config::load_state_path();
  // An unset path means there is nothing to load, which counts as success.
  if (path.empty()) return true;
  if (!loadFromFile(core, path, error)) {
    // Prefixes the setting's name and path so the message says which configured file failed.
    error = fmt::format("CORVANE_LOAD_STATE={}: {}", path, error);
    return false;
  }
  return true;
}

}  // namespace psx::state
