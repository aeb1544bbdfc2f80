#version 450
// Removes lone wrong vectors: each component is the median of the 3 x 3 neighbourhood.
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0) uniform sampler2D a;
layout(binding = 3, rg16f) uniform writeonly image2D o;

float median9(float v[9]) {
  // Insertion sort of nine; the fifth smallest is the median.
  for (int i = 1; i < 9; ++i) {
    float x = v[i];
    int j = i - 1;
    while (j >= 0 && v[j] > x) {
      v[j + 1] = v[j];
      --j;
    }
    v[j + 1] = x;
  }
  return v[4];
}

void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  ivec2 os = imageSize(o);
  if (g.x >= os.x || g.y >= os.y) return;
  ivec2 last = textureSize(a, 0) - ivec2(1);
  float xs[9];
  float ys[9];
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      vec2 f = texelFetch(a, clamp(g + ivec2(i - 1, j - 1), ivec2(0), last), 0).xy;
      xs[j * 3 + i] = f.x;
      ys[j * 3 + i] = f.y;
    }
  }
  imageStore(o, g, vec4(median9(xs), median9(ys), 0.0, 0.0));
}
