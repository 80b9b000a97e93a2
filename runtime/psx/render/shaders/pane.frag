#version 450
// A pane's picture with a tint, a pull towards grey and slanted side cuts.
layout(location = 0) in vec2 v_uv;
layout(location = 1) in float v_x;
layout(location = 2) in float v_down;
layout(location = 0) out vec4 o_col;

layout(set = 2, binding = 0) uniform sampler2D u_pane;
layout(set = 3, binding = 0, std140) uniform PC {
  vec4 uTint;  // rgb: multiplier; a: how far towards grey
  vec4 uSeam;  // x, y: left cut at the top and bottom; z, w: right cut
};

void main() {
  float down = clamp(v_down, 0.0, 1.0);
  float left = mix(uSeam.x, uSeam.y, down);
  float right = mix(uSeam.z, uSeam.w, down);
  if (v_x < left || v_x > right) {
    discard;
  }
  vec4 texel = texture(u_pane, v_uv);
  vec3 rgb = texel.rgb * uTint.rgb;
  float grey = dot(rgb, vec3(0.299, 0.587, 0.114));
  o_col = vec4(mix(rgb, vec3(grey), clamp(uTint.a, 0.0, 1.0)), texel.a);
}
