#version 450
// Shows the record quads' info words as a colour, to see where they land.
layout(location = 0) flat in uvec4 v_info;
layout(location = 0) out vec4 o_col;

void main() {
  o_col = vec4(vec3(v_info.xyz & 255u) / 255.0, 1.0);
}
