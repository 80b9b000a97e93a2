#pragma once

class Core;

namespace zolte1 {

// "veclen", "mvmva", "mvmva_resident", "mvmva_camera_matrix", "isqrt", "vscale",
// "vec_scale_to_length" and "vec_mul_scalar".
void registerNativeGte(Core& core);

}  // namespace zolte1
