#version 450
// One triangle over the whole viewport; uv (0, 0) is the top-left corner,
// where the picture's top row is (tavix uploads the top row first, and
// Vulkan's y points down).
layout(location = 0) out vec2 uv;
void main() {
  vec2 p = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
  uv = p;
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
