#version 450
// Each planned quad as two triangles: vertex i belongs to quad i / 6.
struct Quad {
  ivec4 rect;  // x0, y0, x1, y1 in target pixels
  uvec4 info;  // handed to the fragment shader unchanged
};

layout(set = 0, binding = 0, std430) readonly buffer Quads {
  Quad quads[];
};
layout(set = 1, binding = 0, std140) uniform Target {
  vec4 size;  // x, y: the render target's size in pixels
};

layout(location = 0) flat out uvec4 v_info;

void main() {
  int quad = gl_VertexIndex / 6;
  int corner = gl_VertexIndex % 6;
  bool right = corner == 1 || corner == 3 || corner == 4;
  bool bottom = corner == 2 || corner == 4 || corner == 5;
  ivec4 rect = quads[quad].rect;
  float x = float(right ? rect.z : rect.x);
  float y = float(bottom ? rect.w : rect.y);
  gl_Position = vec4(x / size.x * 2.0 - 1.0, -(y / size.y * 2.0 - 1.0), 0.0, 1.0);
  v_info = quads[quad].info;
}
