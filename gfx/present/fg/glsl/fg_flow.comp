#version 450
// Block matching on one pyramid level: for each block of the output grid, the displacement from
// the previous picture (a) to the current one (b) of lowest cost, searched around a prior taken
// from the coarser level (c), with an optional sub-pixel refinement. Output in full-picture pixels.
layout(local_size_x = 8, local_size_y = 8) in;
layout(constant_id = 0) const int B = 2;      // block size in this level's texels
layout(constant_id = 1) const int P = 4;      // half patch size in samples
layout(constant_id = 2) const int R = 8;      // search radius
layout(constant_id = 3) const int PRIOR = 0;  // start from the coarser level's vectors
layout(constant_id = 4) const int T = 1;      // sample step
layout(constant_id = 5) const int SUB = 0;    // sub-pixel refinement
layout(constant_id = 6) const int SHIFT = 0;  // the coarser grid is this many halvings coarser

layout(binding = 0) uniform sampler2D a;
layout(binding = 1) uniform sampler2D b;
layout(binding = 2) uniform sampler2D c;
layout(binding = 3, rg16f) uniform writeonly image2D o;
layout(push_constant) uniform Push {
  float scale;
  float lambda;
  float bias;
  float pad;
} pc;

const int N = 4 * P * P;
const int W = 2 * R + 1;

float pat[N];
ivec2 origin;
ivec2 last_b;
vec2 prior;

float cost_of(ivec2 d) {
  float s = 0.0;
  for (int i = 0; i < N; ++i) {
    ivec2 q = origin + ivec2(i % (2 * P), i / (2 * P)) * T + d;
    s += abs(pat[i] - texelFetch(b, clamp(q, ivec2(0), last_b), 0).r);
  }
  float pen;
  vec2 dv = vec2(d);
  if (d == ivec2(0) && prior != vec2(0.0))
    pen = pc.bias;
  else
    pen = pc.lambda * pc.scale * (abs(dv.x - prior.x) + abs(dv.y - prior.y));
  return s / float(N) + pen;
}

void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  ivec2 os = imageSize(o);
  if (g.x >= os.x || g.y >= os.y) return;
  ivec2 last_a = textureSize(a, 0) - ivec2(1);
  last_b = textureSize(b, 0) - ivec2(1);
  origin = g * B + ivec2(B / 2) - ivec2(P * T);
  for (int i = 0; i < N; ++i) {
    ivec2 q = origin + ivec2(i % (2 * P), i / (2 * P)) * T;
    pat[i] = texelFetch(a, clamp(q, ivec2(0), last_a), 0).r;
  }
  prior = vec2(0.0);
  if (PRIOR != 0) {
    ivec2 lc = textureSize(c, 0) - ivec2(1);
    vec2 f = texelFetch(c, clamp(g >> SHIFT, ivec2(0), lc), 0).xy;
    prior = floor(f / pc.scale + vec2(0.5));
  }
  ivec2 p = ivec2(prior);

  float best = 3.0e38;
  ivec2 bd = ivec2(0);
  int bk = -1;
  if (abs(p.x) > R || abs(p.y) > R) best = cost_of(ivec2(0));
  float costs[W * W];
  for (int k = 0; k < W * W; ++k) {
    ivec2 d = p + ivec2(k % W, k / W) - ivec2(R);
    float cst = cost_of(d);
    costs[k] = cst;
    if (cst < best) {
      best = cst;
      bd = d;
      bk = k;
    }
  }
  vec2 v = vec2(bd);
  if (SUB != 0 && bk >= 0) {
    int u = bk % W, w = bk / W;
    if (u > 0 && u < W - 1) {
      float cm = costs[bk - 1], c0 = costs[bk], cp = costs[bk + 1];
      float den = cm - 2.0 * c0 + cp;
      if (den > 0.000001) v.x += clamp(0.5 * (cm - cp) / den, -0.5, 0.5);
    }
    if (w > 0 && w < W - 1) {
      float cm = costs[bk - W], c0 = costs[bk], cp = costs[bk + W];
      float den = cm - 2.0 * c0 + cp;
      if (den > 0.000001) v.y += clamp(0.5 * (cm - cp) / den, -0.5, 0.5);
    }
  }
  imageStore(o, g, vec4(v * pc.scale, 0.0, 0.0));
}
