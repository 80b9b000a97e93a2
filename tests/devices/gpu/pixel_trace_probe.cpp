// Draws modulated and raw textured triangles over pixel (12, 34) so a test
// can read the pixel trace they write to the standard error stream.
#include "devices/gpu/gpu.h"
#include "devices/gpu/gpu_commands.h"
#include "devices/gpu/gpu_state.h"
#include "devices/gpu/triangle_members.h"

int main() {
  GPU_State* state = GPU_NewState();
  GPU_BindState(state);
  if (!GPU_Init(false, 0, 239, 0)) return 1;
  GPU_Power();
  GPU_State& gpu = *state;
  gpu.ClipX1 = 1023;
  gpu.ClipY1 = 511;
  SetTPage(gpu, 0x10 | (2 << 7));
  for (int y = 256; y < 512; ++y) {
    for (int x = 0; x < 256; ++x) gpu.GPURAM[y * 1024 + x] = 0x7FFF;
  }
  const auto draw = [&](GPU_TexturedTriangleFn member) {
    TriVertex v[3] = {{0, 30, 0, 0, 128, 128, 128, {0, 0, 1}},
                      {40, 30, 40, 0, 128, 128, 128, {0, 0, 1}},
                      {0, 60, 0, 30, 128, 128, 128, {0, 0, 1}}};
    member(gpu, v, false);
  };
  draw(DrawTriangle_g0_t1_BMopaque_TM1_MO2_ME0);
  draw(DrawTriangle_g1_t1_BMavg_TM1_MO2_ME0);
  draw(DrawTriangle_g1_t1_BMopaque_TM0_MO2_ME0);
  draw(DrawTriangle_g0_t1_BMadd_TM0_MO2_ME0);
  // Traced even where the mask then keeps the pixel.
  gpu.GPURAM[34 * 1024 + 12] = 0x8000;
  draw(DrawTriangle_g1_t1_BMopaque_TM1_MO2_ME1);
  GPU_FreeState(state);
  return 0;
}
