/*
 * Drives one machine's block of the console GPU core. Every access binds the block first, and the
 * first bind initialises and powers the core and hooks its field-end callback. Each GP0 word goes
 * to the core and then to the recorder. sendWords splits out the words the recorder would only
 * note and hands them over either as one whole-command call or as a queued run, so a probe of the
 * core is built only for words the recorder must check. Display timing advances in slices of at
 * most kSliceTicks, and a new scanout frame starts after each field end. Save and load go through
 * the core's state stream, and a load tells the recorder its state was replaced.
 */
#include "runtime/psx/gpu/gpu_device.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "devices/gpu/gpu.h"
#include "devices/gpu/gpu_state.h"
#include "devices/state/state_section.h"
#include "quorin/log.h"
#include "runtime/psx/core/core.h"
#include "runtime/psx/gpu/core_probe.h"
#include "runtime/psx/gpu/gp0_record_tap.h"

namespace psx::gpu {
namespace {

// Standard GPU port addresses: writes to the first are GP0 words and reads give GPUREAD; the
// second takes GP1 writes and reads give GPUSTAT.
constexpr std::uint32_t kGp0Port = 0x1F801810;
constexpr std::uint32_t kGp1Port = 0x1F801814;
// Upper bound on the ticks of one GPU_Update call, which keeps the int32 cast in range and notices
// a field end within one slice.
constexpr std::uint64_t kSliceTicks = 2048;
// The scanout surface is VRAM-wide and 512 rows tall; vram() spans the full kVramWidth by
// kVramHeight halfwords instead.
constexpr std::int32_t kSurfaceRows = 512;
constexpr std::size_t kSurfacePixels = std::size_t{kVramWidth} * kSurfaceRows;
constexpr std::size_t kVramHalfwords = std::size_t{kVramWidth} * kVramHeight;

[[noreturn]] void fatal(std::string_view text) {
  quorin::error("gpu-device", "FATAL: {}", text);
  std::abort();
}

// A StateBuffer the core fills on save; VRSS_FreeBuffer releases its data when the stream leaves
// scope, and copying is deleted so that happens once.
struct OwnedStream : StateBuffer {
  OwnedStream() = default;
  OwnedStream(const OwnedStream&) = delete;
  OwnedStream& operator=(const OwnedStream&) = delete;
  ~OwnedStream() { VRSS_FreeBuffer(this); }
};

}  // namespace

// The surface the core scans the display out to; nothing reads it back.
struct GpuDevice::Scanout {
  // The surface comes from calloc, so it is released with free.
  struct FreePixels {
    void operator()(std::uint32_t* pixels) const { std::free(pixels); }
  };
  std::unique_ptr<std::uint32_t, FreePixels> pixels;
  // Per-row widths the core writes through target.lineWidths.
  std::array<std::int32_t, kSurfaceRows> lineWidths{};
  GPU_ScanoutTarget target{};
};

void GpuDevice::FreeBlock::operator()(GPU_State* block) const { GPU_FreeState(block); }

GpuDevice::GpuDevice() : scanout_(std::make_unique<Scanout>()), tap_(std::make_unique<Gp0RecordTap>()) {
  // calloc starts the surface zeroed; pitch, rows and rectangle all cover the whole surface.
  scanout_->pixels.reset(static_cast<std::uint32_t*>(std::calloc(kSurfacePixels, sizeof(std::uint32_t))));
  if (!scanout_->pixels) fatal("scanout surface allocation failed");
  GPU_ScanoutTarget& target = scanout_->target;
  target.pixels = scanout_->pixels.get();
  target.pitch = kVramWidth;
  target.rows = kSurfaceRows;
  target.rectWidth = kVramWidth;
  target.rectHeight = kSurfaceRows;
  target.lineWidths = scanout_->lineWidths.data();
  // The block is only created here; initialising and powering it waits for the first bind.
  block_.reset(GPU_NewState());
}

// Freeing the block unbinds it when it is the core's current one.
GpuDevice::~GpuDevice() = default;

void GpuDevice::bind() {
  // Rebinding the block already current is skipped, so a new scanout frame is not started on every
  // access.
  if (GPU_CurState() == block_.get()) return;
  GPU_BindState(block_.get());
  // start runs once per device and after this block is bound, so init and power-up act on this
  // block.
  if (!started_) start();
  GPU_StartFrame(&scanout_->target);
  fieldEnded_ = false;
}

void GpuDevice::start() {
  // Any failure aborts the program.
  if (!GPU_Init(false, 0, 239, 0)) fatal("Veruro GPU_Init failed");
  // The hook is given this device, so each device notes only its own field ends.
  GPU_SetFieldEndHook(&GpuDevice::noteFieldEnd, this);
  GPU_Power();
  started_ = true;
}

void GpuDevice::noteFieldEnd(void* device) { static_cast<GpuDevice*>(device)->fieldEnded_ = true; }

void GpuDevice::advanceTo(std::uint64_t ticks) {
  bind();
  // Example: clock 1000 and ticks 5000 give slices of 2048 and 1952, ending at 5000. An unset
  // clock or an earlier tick only moves the clock, running nothing.
  if (clockValid_ && ticks >= clock_) {
    while (clock_ < ticks) {
      const std::uint64_t slice = std::min(ticks - clock_, kSliceTicks);
      GPU_ResetTS();
      GPU_Update(static_cast<std::int32_t>(slice));
      clock_ += slice;
      // After a field end, the next frame starts on the same surface before the next slice runs.
      if (fieldEnded_) {
        GPU_StartFrame(&scanout_->target);
        fieldEnded_ = false;
      }
    }
  } else {
    clock_ = ticks;
    clockValid_ = true;
  }
  corvane_gpu_grant_drawtime();
}

DeviceProbe GpuDevice::probe(const CensusMark& since) const { return probeCore(*block_, since); }

inline void GpuDevice::tapGp0(std::uint32_t word, const Gp0Origin& origin, const CensusMark& before) {
  // A word the recorder only notes is checked here, without a probe.
  const GPU_State& gpu = *block_;
  // The quiet path needs the recorder to accept the word and the census to be unchanged since
  // `before`. The core must also be at parse phase 0. Otherwise a full probe covering everything
  // since `before` goes to onGp0.
  if (tap_->takesQuietWord(word, gpu.BlitterFIFO.in_count) && before.quiet() &&
      parsePhase(gpu.InCmd) == 0) {
    tap_->noteQuietWord(word, origin);
    return;
  }
  tap_->onGp0(word, origin, probe(before));
}

void GpuDevice::gp0(std::uint32_t word, const Gp0Origin& origin) {
  bind();
  corvane_gpu_grant_drawtime();
  // The mark is taken before the write, so the probe afterwards covers what the core did for this
  // word.
  const CensusMark before = CensusMark::now();
  GPU_Write(kGp0Port, word);
  tapGp0(word, origin, before);
}

// The words a GP0 write would only queue, and the recorder only note, go to
// the core and the recorder as runs: most words of a command are such.
template <typename OriginOf>
void GpuDevice::sendWords(std::span<const std::uint32_t> words, const OriginOf& originOf) {
  bind();
  const GPU_BlitterFIFO& fifo = block_->BlitterFIFO;
  std::size_t at = 0;
  while (at < words.size()) {
    // quietRun is nonzero only while the FIFO holds just the command's words so far. Example: with
    // an empty FIFO and a four-word command starting at words[at], it allows 3, clipped to what is
    // left of the span.
    const std::size_t run = std::min(tap_->quietRun(words[at], fifo.in_count), words.size() - at);
    if (run > 0) {
      corvane_gpu_grant_drawtime();
      // A whole command, the FIFO empty: the core runs it in one call, and
      // the recorder takes the words as the queued run and the last word.
      if (at + run < words.size()) {
        const CensusMark before = CensusMark::now();
        if (GPU_RunGp0Command(&words[at], static_cast<std::uint32_t>(run + 1))) {
          tap_->noteQuietWords(words.subspan(at, run),
                               [&](std::size_t i) -> decltype(auto) { return originOf(at + i); });
          at += run;
          tapGp0(words[at], originOf(at), before);
          ++at;
          continue;
        }
      }
      // The core may queue fewer words than allowed, and only those it queued are noted; the next
      // word then goes through gp0 with a probe.
      const std::uint32_t queued = GPU_QueueGp0(&words[at], static_cast<std::uint32_t>(run));
      tap_->noteQuietWords(words.subspan(at, queued),
                           [&](std::size_t i) -> decltype(auto) { return originOf(at + i); });
      at += queued;
      if (at == words.size()) return;
    }
    gp0(words[at], originOf(at));
    ++at;
  }
}

void GpuDevice::gp0Words(std::span<const std::uint32_t> words, std::span<const Gp0Origin> origins) {
  // Mismatched counts abort instead of sending words without origins.
  if (origins.size() != words.size()) {
    fatal(fmt::format("gp0Words given {} words and {} origins", words.size(), origins.size()));
  }
  sendWords(words, [&](std::size_t i) -> const Gp0Origin& { return origins[i]; });
}

// Each word's origin is made as the word is sent, so a node costs no
// origins filled ahead.
void GpuDevice::gp0Node(std::span<const std::uint32_t> words, const Gp0NodeOrigin& node) {
  const psx::cpu::VertexPlaces& places = *node.places;
  const auto addressOf = [&](std::size_t i) {
    // Word i lies 4 + 4i bytes past the node's address, wrapped inside RAM and given the KSEG0
    // base. Example: node 0x100 gives word 0 at 0x80000104.
    return ((node.node + 4 + 4 * static_cast<std::uint32_t>(i)) & Core::kRamWordMask) | Core::kKseg0;
  };
  // Without place tables no word has a place, and the recorder is told so
  // at compile time instead of asking for every word.
  if (!places.tablesExist()) {
    sendWords(words, [&](std::size_t i) { return Gp0Origin{addressOf(i), node.node, node.writer, std::nullopt}; });
    return;
  }
  sendWords(words, [&](std::size_t i) {
    const std::uint32_t address = addressOf(i);
    // Most words carry no place: the bit table answers without the lookup.
    const bool placed = places.placed(psx::cpu::VertexPlaces::slot(address));
    // places.at is looked up only when the bit for the word's slot is set.
    return Gp0Origin{address, node.node, node.writer, placed ? places.at(address, words[i]) : std::nullopt};
  });
}

void GpuDevice::gp1(std::uint32_t word, std::uint64_t ticks) {
  bind();
  const CensusMark before = CensusMark::now();
  // Timing reaches the tick before the GP1 write takes effect.
  advanceTo(ticks);
  GPU_Write(kGp1Port, word);
  switch (word >> 24) {
    // A full reset tells the recorder of a soft reset, then a command reset, both probed from the
    // same mark. 0x01 is only a command reset; 0x08 and every other command are device steps.
    case 0x00:
      // The reset puts the display mode back as a GP1 0x08 of 0 would.
      rhi_intf_set_display_mode(rendererMode_, block_->DisplayMode);
      tap_->onSoftReset(probe(before));
      tap_->onCommandReset(probe(before));
      break;
    case 0x08:
      rhi_intf_set_display_mode(rendererMode_, block_->DisplayMode);
      tap_->onDeviceStep(probe(before));
      break;
    case 0x01: tap_->onCommandReset(probe(before)); break;
    default: tap_->onDeviceStep(probe(before)); break;
  }
}

std::uint32_t GpuDevice::read() {
  bind();
  const CensusMark before = CensusMark::now();
  const std::uint32_t word = GPU_Read(kGp0Port);
  // GPUREAD does not advance the display timing; the recorder still checks the core after the
  // read.
  tap_->onDeviceStep(probe(before));
  return word;
}

std::uint32_t GpuDevice::status(std::uint64_t ticks) {
  bind();
  const CensusMark before = CensusMark::now();
  // GPUSTAT is read after timing reaches the tick.
  advanceTo(ticks);
  const std::uint32_t word = GPU_Read(kGp1Port);
  tap_->onDeviceStep(probe(before));
  return word;
}

void GpuDevice::loadImage(const VramRect& rect, std::span<const std::uint16_t> pixels, std::uint32_t writer) {
  if (rect.width < 1 || rect.height < 1) return;
  // Both dimensions are at least 1 here, and the product is taken in 64 bits.
  const std::uint64_t count = std::uint64_t{static_cast<std::uint32_t>(rect.width)} * static_cast<std::uint32_t>(rect.height);
  if (pixels.size() < count) {
    fatal(fmt::format("loadImage {}x{} given {} pixels", rect.width, rect.height, pixels.size()));
  }
  const Gp0Origin origin{.writer = writer};
  const auto x = static_cast<std::uint32_t>(rect.x);
  const auto y = static_cast<std::uint32_t>(rect.y);
  gp0(0xA0000000u, origin);
  // x keeps 10 bits and y keeps 9, packed as y in the high half and x in the low half; the size
  // word below is packed the same way, unmasked.
  gp0(((y & 0x1FF) << 16) | (x & 0x3FF), origin);
  gp0((static_cast<std::uint32_t>(rect.height) << 16) | static_cast<std::uint32_t>(rect.width), origin);
  for (std::uint64_t i = 0; i < count; i += 2) {
    // Two pixels per word, the first in the low half. An odd count pads the last high half with 0:
    // a 3x1 rectangle sends two data words.
    const std::uint32_t high = i + 1 < count ? pixels[i + 1] : 0;
    gp0(pixels[i] | high << 16, origin);
  }
}

void GpuDevice::noteDrawEntry(std::uint64_t displayField) {
  tap_->noteDrawEntry(static_cast<std::int32_t>(displayField));
}

void GpuDevice::beginChain(std::uint32_t head) {
  bind();
  // The chain starts from the bound block's draw state as the core holds it now.
  tap_->beginChain(head, coreDrawState(*block_));
}

void GpuDevice::endChain() { tap_->endChain(); }

void GpuDevice::appendReadBack(const psx::present::ReadBackTexture& texture) { tap_->appendReadBack(texture); }

void GpuDevice::enterSlot(std::optional<psx::present::OtSlot> slot, bool descending) {
  bind();
  tap_->enterSlot(slot, descending, coreDrawState(*block_));
}

void GpuDevice::sealRecord(psx::present::FrameRecord& record) { tap_->seal(record); }

bool GpuDevice::hasUnsealedWork() const { return tap_->hasPendingWork(); }

Gp0RecordTap& GpuDevice::recordTap() { return *tap_; }

std::span<const std::uint16_t> GpuDevice::vram() {
  bind();
  return {block_->GPURAM, kVramHalfwords};
}

bool GpuDevice::dithers() {
  bind();
  return block_->dtd;
}

DisplayArea GpuDevice::displayArea() {
  bind();
  const GPU_State& gpu = *block_;
  DisplayArea area;
  area.x = static_cast<std::int32_t>(gpu.DisplayFB_XStart);
  area.y = static_cast<std::int32_t>(gpu.DisplayFB_YStart);
  const RhiDisplayMode mode = RhiDisplayMode::of(gpu.DisplayMode);
  area.width = mode.width();
  // The height is VertEnd minus VertStart, clamped at 0. The top offset subtracts 16 lines, and 4
  // more on PAL. Example: NTSC with VertStart 16 and VertEnd 256 gives height 240 and offset 0;
  // interlaced, 480 and 0.
  area.height = std::max(static_cast<std::int32_t>(gpu.VertEnd) - static_cast<std::int32_t>(gpu.VertStart), 0);
  area.pal = (gpu.DisplayMode & 0x08) != 0;
  area.nominalHeight = mode.height(area.pal);
  area.topOffset = static_cast<std::int32_t>(gpu.VertStart) - 16 - (area.pal ? 4 : 0);
  if (mode.interlaced) {
    area.height <<= 1;
    area.topOffset *= 2;
  }
  area.depth24 = (gpu.DisplayMode & 0x10) != 0;
  area.enabled = !gpu.DisplayOff;
  return area;
}

DrawAreaOrigin GpuDevice::drawAreaOrigin() {
  bind();
  return {block_->ClipX0, block_->ClipY0};
}

Picture GpuDevice::picture(const VramRect& rect, bool rgb24) {
  bind();
  Picture picture;
  if (rect.width <= 0 || rect.height <= 0) return picture;
  picture.width = rect.width;
  picture.height = rect.height;
  const auto width = static_cast<std::size_t>(rect.width);
  picture.rgb.resize(width * static_cast<std::size_t>(rect.height) * 3);
  const std::uint16_t* vram = block_->GPURAM;
  std::uint8_t* out = picture.rgb.data();
  for (std::int32_t i = 0; i < rect.height; ++i) {
    // Rows wrap at 512 and columns at 1024 halfwords, so a rectangle past an edge reads from the
    // opposite side.
    const std::uint16_t* row = vram + static_cast<std::size_t>((rect.y + i) & 0x1FF) * kVramWidth;
    if (rgb24) {
      // In 24-bit mode, bytes are read from byte 2x onward, the low byte of each halfword first;
      // each output row takes width * 3 bytes.
      const auto first = static_cast<std::uint32_t>(2 * rect.x);
      for (std::size_t k = 0; k < width * 3; ++k) {
        const std::uint32_t byte = first + static_cast<std::uint32_t>(k);
        *out++ = static_cast<std::uint8_t>(row[(byte >> 1) & 0x3FF] >> (8 * (byte & 1)));
      }
    } else {
      for (std::int32_t j = 0; j < rect.width; ++j) {
        const std::uint16_t pixel = row[static_cast<std::uint32_t>(rect.x + j) & 0x3FF];
        for (const int shift : {0, 5, 10}) {
          // Each 5-bit channel, red at bit 0, green at bit 5 and blue at bit 10, widens to 8 bits
          // by repeating its top bits: 31 gives 255, 16 gives 132.
          const std::uint32_t channel = (pixel >> shift) & 0x1F;
          *out++ = static_cast<std::uint8_t>((channel << 3) | (channel >> 2));
        }
      }
    }
  }
  return picture;
}

std::vector<std::uint8_t> GpuDevice::saveState() {
  bind();
  OwnedStream stream;
  // Action 0 saves into the owned stream; the bytes are copied into the vector before the stream
  // frees them.
  if (!GPU_StateAction(&stream, 0)) fatal("Veruro GPU_StateAction refused to save");
  return {stream.data, stream.data + stream.length};
}

bool GpuDevice::loadState(std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> clock,
                          std::string& error) {
  bind();
  // The stream is only read, so it may point at the caller's bytes.
  StateBuffer stream;
  stream.data = const_cast<std::uint8_t*>(bytes.data());
  // Input longer than 32 bits can count is cut to 0xFFFFFFFF bytes.
  stream.length = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 0xFFFFFFFFu));
  stream.capacity = stream.length;
  // Action 1 loads. A refusal returns the library's last error before the renderer, frame, clock
  // or recorder are touched.
  if (!GPU_StateAction(&stream, 1)) {
    error = fmt::format("GPU state not loaded: {}", VRSS_LastError());
    return false;
  }
  // The record is not in the section: it follows the loaded display mode,
  // which the picture now shows, not the one this machine had.
  rhi_intf_set_display_mode(rendererMode_, block_->DisplayMode);
  GPU_StartFrame(&scanout_->target);
  fieldEnded_ = false;
  // Without a clock, the next advanceTo only sets it.
  clock_ = clock.value_or(0);
  clockValid_ = clock.has_value();
  // The recorder is told last, once the core, frame and clock all reflect the loaded state.
  tap_->onStateReplaced(probe(CensusMark::now()));
  return true;
}

std::optional<std::uint64_t> GpuDevice::clockTicks() const {
  if (!clockValid_) return std::nullopt;
  return clock_;
}

}  // namespace psx::gpu
