#pragma once
#include <array>
#include <cstdint>

#include "devices/gte/gte_state.h"

class Core;

namespace psx::gte {

// A screen FIFO word with the float position it was projected to.
struct ProjectedVertex {
  std::uint32_t screen = 0;  // X in the low half, Y in the high half
  float x = 0;
  float y = 0;
  float depth = 0;  // never negative
  float step = 0;
  std::uint32_t tag = 0;

  // The same vertex moved by whole pixels to another packed word.
  ProjectedVertex steppedTo(std::uint32_t newScreen) const;
};

// The float position of a packed word: 11-bit signed X and Y.
float signedAxis(std::uint32_t half);
void vertexPos(std::uint32_t screen, float& x, float& y);

}  // namespace psx::gte

namespace psx::cpu {

// Projection adjustments carried by a TRZ transfer; cleared by a TRZ write.
struct GteAdjustment {
  float depthScale = 0;
  float depthBias = 0;
  float stepAdd = 0;
  std::uint32_t tagOverride = 0;
  std::uint32_t adjusts = 0;  // non-zero: active
};

struct GteCommand {
  std::uint64_t counter;
  std::uint32_t pc;
  std::uint32_t instruction;
};

// Called around each command when installed.
struct GteObserver {
  void (*before)(Core& core, const GteCommand& command, void* user) = nullptr;
  void (*after)(Core& core, const GteCommand& command, void* user) = nullptr;
  void* user = nullptr;
  std::uint64_t counter = 0;
};

// What snapshots and save states copy of a machine's GTE.
struct GteRawState {
  std::array<std::uint8_t, 256> registers{};  // 32 data then 32 control registers
  std::uint32_t flags = 0;
  std::array<GTE_PrecisionRecord, 3> precision{};
  GteAdjustment adjustment;
};

// One machine's geometry coprocessor. The GTE core is shared by every
// machine of the process, so each operation binds this machine's block first.
class Gte {
 public:
  explicit Gte(Core& core);
  // A machine torn down never stays the GTE's current block.
  ~Gte() { release(); }
  Gte(const Gte&) = delete;
  Gte& operator=(const Gte&) = delete;

  void bind();
  // Binds the default block when this machine's block is the current one.
  void release();

  // The screen FIFO (registers 12 to 15) is read through projected(), never
  // as a word: reading it here is fatal.
  std::uint32_t readData(unsigned r);
  void writeData(unsigned r, std::uint32_t value);
  std::uint32_t readControl(unsigned r);
  void writeControl(unsigned r, std::uint32_t value);
  void execute(std::uint32_t instruction);
  psx::gte::ProjectedVertex projected(unsigned slot);

  GteRawState saveRaw() const;
  void restoreRaw(const GteRawState& raw);

  void loadRotation(const std::uint32_t (&words)[5]);
  // Also clears the projection adjustments, as every TRZ write does.
  void loadTranslation(const std::uint32_t (&words)[3]);
  std::array<std::uint32_t, 5> storeLight();

  Core& core;
  GTE_State state{};
  GteAdjustment adjustment;
  GteObserver observer;
  // Set by native renderers around their projection passes.
  float baseDepthScale = 1.0f;
  float baseDepthBias = 0.0f;
};

}  // namespace psx::cpu
