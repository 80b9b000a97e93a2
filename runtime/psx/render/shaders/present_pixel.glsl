// The console's displayed VRAM rectangle as RGB. The source holds one
// console halfword per texel: low byte in R, high byte in G. The including
// shader sets PRESENT_RGB24 to 1 for 24-bit colour, 0 for 15-bit.
//
// Nothing here branches on the uniforms alone: a software Vulkan driver
// folds such uniforms into a fresh copy of the shader at every draw that
// changes them and keeps each copy until the process ends. The colour depth
// is a pipeline of its own and the fade is arithmetic for that reason.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_col;

layout(set = 2, binding = 0) uniform sampler2D u_vram;
layout(set = 3, binding = 0, std140) uniform PC {
  ivec4 disp;  // x, y: top-left (x in bytes for 24-bit colour); z, w: size in pixels
  ivec4 fade;  // x: 0 none, 1 add, 2 subtract; y, z, w: amount per channel 0..255
  ivec4 fmt;   // x: 1 for 24-bit colour (chooses the pipeline); y, z: first and end row showing picture
  ivec4 cols;  // x, y: first and end column showing picture
};

int texelByte(vec2 texel, int channel) {
  return int(round((channel == 0 ? texel.r : texel.g) * 255.0));
}

// Byte b of a row: the low byte of halfword b/2 when b is even, else its
// high byte. 24-bit pictures are packed across halfwords this way.
int rowByte(int b, int row) {
  vec2 texel = texelFetch(u_vram, ivec2((b >> 1) & 1023, row), 0).rg;
  return texelByte(texel, b & 1);
}

void main() {
  ivec2 t = disp.xy + ivec2(v_uv * vec2(disp.zw));
  if (t.y < fmt.y || t.y >= fmt.z || t.x < cols.x || t.x >= cols.y) {
    o_col = vec4(0.0, 0.0, 0.0, 1.0);
    return;
  }
  t = clamp(t, disp.xy, disp.xy + disp.zw - 1);
  // A rectangle reaching past the source must not read outside it.
  ivec2 last = textureSize(u_vram, 0) - 1;
  int row = clamp(t.y, 0, last.y);

#if PRESENT_RGB24
  int lx = clamp(int(v_uv.x * float(disp.z)), 0, disp.z - 1);
  int bx = disp.x + 3 * lx;
  vec3 rgb = vec3(rowByte(bx, row), rowByte(bx + 1, row), rowByte(bx + 2, row)) / 255.0;
#else
  vec2 texel = texelFetch(u_vram, ivec2(clamp(t.x, 0, last.x), row), 0).rg;
  int h = texelByte(texel, 0) | (texelByte(texel, 1) << 8);
  vec3 rgb = vec3(h & 31, (h >> 5) & 31, (h >> 10) & 31) / 31.0;
#endif

  // +1 adds the amount, -1 subtracts it, 0 leaves the colour as it is.
  float toward = float(fade.x == 1) - float(fade.x == 2);
  o_col = vec4(clamp(rgb + toward * vec3(fade.yzw) / 255.0, 0.0, 1.0), 1.0);
}
