#version 450
// A picture texture, or a part of it, with a brightness factor.
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_col;

layout(set = 2, binding = 0) uniform sampler2D u_img;
layout(set = 3, binding = 0, std140) uniform PC {
  vec4 fade;    // x: brightness factor
  vec4 source;  // x, y: the source's top-left; z, w: its extent (texture coordinates)
};

void main() {
  o_col = vec4(texture(u_img, source.xy + v_uv * source.zw).rgb * fade.x, 1.0);
}
