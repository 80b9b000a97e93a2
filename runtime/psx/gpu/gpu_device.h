#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/psx/gpu/gp0_origin.h"
#include "runtime/psx/gpu/record_geometry.h"
#include "runtime/psx/gpu/renderer_interface.h"
#include "runtime/psx/present/ot_slot.h"

struct GPU_State;

namespace psx::present {
class FrameRecord;
struct ReadBackTexture;
}

namespace psx::gpu {

class Gp0RecordTap;
struct CensusMark;
struct DeviceProbe;

// The displayed VRAM area and the video mode it is shown in. Heights and the
// top offset are in field lines, doubled in 480-line interlace.
struct DisplayArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t nominalHeight = 0;  // 240 NTSC, 288 PAL
  std::int32_t topOffset = 0;      // lines between the nominal and the real first line
  bool depth24 = false;
  bool pal = false;
  bool enabled = false;

  bool operator==(const DisplayArea&) const = default;
};

struct DrawAreaOrigin {
  std::int32_t x = 0;
  std::int32_t y = 0;

  bool operator==(const DrawAreaOrigin&) const = default;
};

// Three bytes per pixel, R G B, rows top to bottom.
struct Picture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> rgb;
};

// The console GPU as one machine sees it. Every machine's device owns its own
// block of the GPU core (VRAM and registers) and binds it before each access,
// so several machines in one process each keep their own picture and state.
// The device clocks the core's display timing in bounded slices, owns the
// scanout surface the core writes to, and hands every GP0 word with a probe
// of the core to its recorder. Emulation thread only.
class GpuDevice {
 public:
  struct Scanout;

  GpuDevice();
  ~GpuDevice();
  GpuDevice(const GpuDevice&) = delete;
  GpuDevice& operator=(const GpuDevice&) = delete;

  // Makes the core work on this device's block; the first bind powers it up.
  void bind();
  // Runs the display timing up to the tick. The first call, or a tick earlier
  // than the device clock, only sets the clock.
  void advanceTo(std::uint64_t ticks);

  void gp0(std::uint32_t word, const Gp0Origin& origin);
  // The same as one gp0 call per word, in order; each word has its origin.
  void gp0Words(std::span<const std::uint32_t> words, std::span<const Gp0Origin> origins);
  // The words of one draw-list node, as gp0Words with each origin made from
  // where the node lies.
  void gp0Node(std::span<const std::uint32_t> words, const Gp0NodeOrigin& node);
  void gp1(std::uint32_t word, std::uint64_t ticks);
  std::uint32_t read();
  std::uint32_t status(std::uint64_t ticks);
  // Uploads host pixels as a real GP0 transfer, so the recorder sees it.
  void loadImage(const VramRect& rect, std::span<const std::uint16_t> pixels, std::uint32_t writer);

  // The first call after a record was started stamps it with the field.
  void noteDrawEntry(std::uint64_t displayField);
  void beginChain(std::uint32_t head);
  void endChain();
  void enterSlot(std::optional<psx::present::OtSlot> slot, bool descending);
  // Title code declaring a texture the game derives from what was drawn.
  void appendReadBack(const psx::present::ReadBackTexture& texture);
  void sealRecord(psx::present::FrameRecord& record);
  bool hasUnsealedWork() const;
  // For the save-state codec, which saves and resumes the recorder.
  Gp0RecordTap& recordTap();

  std::span<const std::uint16_t> vram();
  DisplayArea displayArea();
  // What the renderer interface was last told of the display mode: by GP1
  // 0x08, by a soft reset, or by a loaded state.
  const RhiDisplayMode& rendererDisplayMode() const { return rendererMode_; }
  // Whether the core's draw mode dithers shaded and modulated pixels now.
  bool dithers();
  DrawAreaOrigin drawAreaOrigin();
  Picture picture(const VramRect& rect, bool rgb24);

  // The core's state section "GPU"; a refused load changes nothing and says
  // why in `error`.
  std::vector<std::uint8_t> saveState();
  bool loadState(std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> clock, std::string& error);
  std::optional<std::uint64_t> clockTicks() const;

 private:
  struct FreeBlock {
    void operator()(GPU_State* block) const;
  };

  DeviceProbe probe(const CensusMark& since) const;
  // Shows the recorder a GP0 word the core has just taken.
  void tapGp0(std::uint32_t word, const Gp0Origin& origin, const CensusMark& before);
  // `originOf(i)` gives word i's origin.
  template <typename OriginOf>
  void sendWords(std::span<const std::uint32_t> words, const OriginOf& originOf);
  void start();
  static void noteFieldEnd(void* device);

  std::unique_ptr<Scanout> scanout_;
  std::uint64_t clock_ = 0;
  std::unique_ptr<GPU_State, FreeBlock> block_;
  bool started_ = false;
  bool clockValid_ = false;
  bool fieldEnded_ = false;
  RhiDisplayMode rendererMode_;
  std::unique_ptr<Gp0RecordTap> tap_;
};

}  // namespace psx::gpu
