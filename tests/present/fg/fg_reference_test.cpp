// The passes against a reference computed on the CPU from the same inputs: the luma of the
// picture, each flow level from the pyramid the GPU built, and the made picture from the GPU's
// pictures and flow.
#include <algorithm>
#include <cmath>

#include "tests/present/fg/fg_fixture.h"

namespace {

// Texels lie row after row with ch floats side by side. at() clamps x and y to the edge, so blocks
// and filters may reach past the picture; c is not clamped and must be below ch.
struct Plane {
  int w = 0, h = 0, ch = 1;
  std::vector<float> v;
  float at(int x, int y, int c = 0) const {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return v[((size_t)y * w + x) * ch + c];
  }
};

// Gives a reference value the rounding it would get in a half-float image.
float q16(float f) { return fg_half(fg_to_half(f)); }

// The test's pictures: smooth noise and a patch moved by (dx, dy) in the second.
FgPic noise_pic(int w, int h, int dx, int dy) {
  FgPic p;
  p.w = w;
  p.h = h;
  p.px.resize((size_t)w * h * 4);
  auto val = [](int x, int y, int s) {
    u32 k = (u32)x * 73856093u ^ (u32)y * 19349663u ^ (u32)s * 83492791u;
    k = (k ^ (k >> 13)) * 1274126177u;
    return (float)((k >> 8) & 255);
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The patch is 48 x 40 px with its corner at (24 + dx, 16 + dy). Inside it the texture is
      // read where it was before the move, with its own seed: for (5, -3), pixel (29, 13) equals
      // pixel (24, 16) of the unmoved picture.
      const bool in = x - dx >= 24 && x - dx < 72 && y - dy >= 16 && y - dy < 56;
      const int sx = in ? x - dx : x, sy = in ? y - dy : y, seed = in ? 7 : 1;
      // Blocks of 3 px keep the texture smooth enough to match, rough enough to have no ties.
      const float f = (val(sx / 3, sy / 3, seed) + val(sx / 3 + 1, sy / 3, seed)) / 2;
      u8 *q = &p.px[((size_t)y * w + x) * 4];
      q[0] = (u8)f;
      q[1] = (u8)(255 - f);
      q[2] = (u8)((int)f * 3 % 256);
      q[3] = 255;
    }
  return p;
}

Plane luma_ref(const FgPic &p) {
  Plane o{p.w, p.h, 1, std::vector<float>((size_t)p.w * p.h)};
  for (size_t i = 0; i < o.v.size(); ++i)
    o.v[i] = q16(p.px[i * 4] / 255.0f * 0.299f + p.px[i * 4 + 1] / 255.0f * 0.587f + p.px[i * 4 + 2] / 255.0f * 0.114f);
  return o;
}

// B (block step), R (search radius) and T (sample spacing) count pixels of the searched level; P
// is half the pattern's side in samples. shift takes a grid index to the prior's grid.
struct Shape {
  int B, P, R, prior, T, sub, shift;
};

// Tries every offset within R of the prior for each block and keeps the cheapest. scale is one
// pixel of this level in full-size pixels, the unit of the vectors in c and in the result. c may
// be null when s.prior is 0.
Plane flow_ref(const Plane &a, const Plane &b, const Plane *c, int ow, int oh, const Shape &s, float scale, float lambda,
               float bias) {
  Plane o{ow, oh, 2, std::vector<float>((size_t)ow * oh * 2)};
  const int N = 4 * s.P * s.P, W = 2 * s.R + 1;
  std::vector<float> pat(N), costs(W * W);
  for (int gy = 0; gy < oh; ++gy)
    for (int gx = 0; gx < ow; ++gx) {
      // Centres the pattern on the block: with B 16, P 4 and T 2, block 2 starts at 32 + 8 - 8 =
      // 32 and its last sample is at 46.
      const int ox = gx * s.B + s.B / 2 - s.P * s.T, oy = gy * s.B + s.B / 2 - s.P * s.T;
      for (int i = 0; i < N; ++i) pat[i] = a.at(ox + i % (2 * s.P) * s.T, oy + i / (2 * s.P) * s.T);
      float px = 0, py = 0;
      if (s.prior) {
        // The prior in this level's pixels, with halves rounded upward: 1.5 gives 2 and -1.5 gives
        // -1. Rounding away from zero would move the search window.
        px = std::floor(c->at(gx >> s.shift, gy >> s.shift, 0) / scale + 0.5f);
        py = std::floor(c->at(gx >> s.shift, gy >> s.shift, 1) / scale + 0.5f);
      }
      auto cost = [&](int dx, int dy) {
        float sum = 0;
        for (int i = 0; i < N; ++i)
          sum += std::fabs(pat[i] - b.at(ox + i % (2 * s.P) * s.T + dx, oy + i / (2 * s.P) * s.T + dy));
        // Standing still pays a flat bias when the prior moves. Other offsets pay lambda per
        // full-size pixel away from the prior: two level pixels at scale 4 cost 0.0008.
        const float pen = (dx == 0 && dy == 0 && (px != 0 || py != 0))
                              ? bias
                              : lambda * scale * (std::fabs(dx - px) + std::fabs(dy - py));
        return sum / (float)N + pen;
      };
      float best = 3.0e38f;
      int bx = 0, by = 0, bk = -1;
      // Here the window does not contain zero motion, so it is tried on its own first. If it wins,
      // bk stays -1, because it has no neighbouring costs for the sub-pixel step.
      if (std::fabs(px) > s.R || std::fabs(py) > s.R) best = cost(0, 0);
      for (int k = 0; k < W * W; ++k) {
        const int dx = (int)px + k % W - s.R, dy = (int)py + k / W - s.R;
        costs[k] = cost(dx, dy);
        if (costs[k] < best) best = costs[k], bx = dx, by = dy, bk = k;
      }
      float vx = (float)bx, vy = (float)by;
      // Fits a parabola through the winner and its neighbours on each axis; on the window's edge
      // one neighbour is missing and that axis stays whole. Costs 0.03, 0.01, 0.02 give den 0.03
      // and a shift of 0.5 * 0.01 / 0.03 = 0.17 towards the cheaper side. Nearly flat costs are
      // skipped, as den would be close to zero.
      if (s.sub && bk >= 0) {
        const int u = bk % W, v = bk / W;
        if (u > 0 && u < W - 1) {
          const float den = costs[bk - 1] - 2 * costs[bk] + costs[bk + 1];
          if (den > 0.000001f) vx += std::clamp(0.5f * (costs[bk - 1] - costs[bk + 1]) / den, -0.5f, 0.5f);
        }
        if (v > 0 && v < W - 1) {
          const float den = costs[bk - W] - 2 * costs[bk] + costs[bk + W];
          if (den > 0.000001f) vy += std::clamp(0.5f * (costs[bk - W] - costs[bk + W]) / den, -0.5f, 0.5f);
        }
      }
      o.v[((size_t)gy * ow + gx) * 2] = q16(vx * scale);
      o.v[((size_t)gy * ow + gx) * 2 + 1] = q16(vy * scale);
    }
  return o;
}

// Each channel has its own median, so a result may pair x of one neighbour with y of another. It
// is one of the input values, so it needs no new rounding.
Plane median_ref(const Plane &in) {
  Plane o{in.w, in.h, 2, std::vector<float>(in.v.size())};
  for (int y = 0; y < in.h; ++y)
    for (int x = 0; x < in.w; ++x)
      for (int c = 0; c < 2; ++c) {
        float n[9];
        for (int j = 0; j < 3; ++j)
          for (int i = 0; i < 3; ++i) n[j * 3 + i] = in.at(x + i - 1, y + j - 1, c);
        std::nth_element(n, n + 4, n + 9);
        o.v[((size_t)y * in.w + x) * 2 + c] = n[4];
      }
  return o;
}

// Linear filtering with clamp to edge at normalised (u, v).
float bilinear(const Plane &p, float u, float v, int c) {
  // Texel centres sit at half pixels: across 6 texels, u = 0.25 gives x = 1, exactly texel 1. At u
  // = 0, x is -0.5 and floor gives -1, so both taps clamp to texel 0.
  const float x = u * p.w - 0.5f, y = v * p.h - 0.5f;
  const int x0 = (int)std::floor(x), y0 = (int)std::floor(y);
  const float fx = x - x0, fy = y - y0;
  return (p.at(x0, y0, c) * (1 - fx) + p.at(x0 + 1, y0, c) * fx) * (1 - fy) +
         (p.at(x0, y0 + 1, c) * (1 - fx) + p.at(x0 + 1, y0 + 1, c) * fx) * fy;
}

float smoothstep(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

FgPic synth_ref(const Plane &a, const Plane &b, const Plane &fl, float t, int gw, int gh) {
  FgPic o;
  o.w = a.w;
  o.h = a.h;
  o.px.resize((size_t)a.w * a.h * 4);
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x) {
      const float qx = x + 0.5f, qy = y + 0.5f;
      float cand[11][2];
      // Divides by the grid's extent, not the picture's, since the last blocks may hang over the
      // edge: 23 rows span 368 px of a 360 px picture.
      cand[0][0] = bilinear(fl, qx / (16.0f * gw), qy / (16.0f * gh), 0);
      cand[0][1] = bilinear(fl, qx / (16.0f * gw), qy / (16.0f * gh), 1);
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
          cand[1 + j * 3 + i][0] = fl.at((int)qx / 16 + i - 1, (int)qy / 16 + j - 1, 0);
          cand[1 + j * 3 + i][1] = fl.at((int)qx / 16 + i - 1, (int)qy / 16 + j - 1, 1);
        }
      cand[10][0] = cand[10][1] = 0;
      float best = 3.0e38f, ba[3] = {}, bb[3] = {};
      // A candidate is judged by how well the pictures agree along it: a is read back by t of the
      // vector, b ahead by the rest. The cost is the worst channel difference, and the extra 0.01
      // lets the interpolated vector win near ties.
      for (int k = 0; k < 11; ++k) {
        float ca[3], cb[3], m = 0;
        for (int c = 0; c < 3; ++c) {
          ca[c] = bilinear(a, (qx - t * cand[k][0]) / a.w, (qy - t * cand[k][1]) / a.h, c);
          cb[c] = bilinear(b, (qx + (1 - t) * cand[k][0]) / a.w, (qy + (1 - t) * cand[k][1]) / a.h, c);
          m = std::max(m, std::fabs(ca[c] - cb[c]));
        }
        const float cost = m + (k > 0 ? 0.01f : 0.0f);
        if (cost < best) {
          best = cost;
          std::copy(ca, ca + 3, ba);
          std::copy(cb, cb + 3, bb);
        }
      }
      // Up to a cost of 0.08 the two samples are blended; from 0.25 on the nearer picture's sample
      // stands alone, a at t = 1/3 and b at t = 2/3. It is still read along the winning vector.
      const float wgt = 1 - smoothstep(0.08f, 0.25f, best);
      for (int c = 0; c < 3; ++c) {
        const float nearc = t < 0.5f ? ba[c] : bb[c];
        const float mixed = ba[c] + (bb[c] - ba[c]) * t;
        const float col = nearc + (mixed - nearc) * wgt;
        o.px[((size_t)y * a.w + x) * 4 + c] = (u8)std::lround(std::clamp(col, 0.0f, 1.0f) * 255);
      }
      o.px[((size_t)y * a.w + x) * 4 + 3] = 255;
    }
  return o;
}

Plane rgba_plane(const FgPic &p) {
  Plane o{p.w, p.h, 4, std::vector<float>(p.px.size())};
  for (size_t i = 0; i < p.px.size(); ++i) o.v[i] = p.px[i] / 255.0f;
  return o;
}

Plane halves(FgWorld *w, const FgImg &img, int iw, int ih, int ch) {
  return Plane{iw, ih, ch, w->read_halves(img.img, iw, ih, ch)};
}

// The largest difference between two planes of the same shape.
float worst(const Plane &a, const Plane &b) {
  float m = 0;
  for (size_t i = 0; i < a.v.size(); ++i) m = std::max(m, std::fabs(a.v[i] - b.v[i]));
  return m;
}

TEST_F(FgGpu, PassesMatchTheirCpuReference) {
  constexpr int kW = 96, kH = 64;
  const FgPic pa = noise_pic(kW, kH, 0, 0), pb = noise_pic(kW, kH, 5, -3);
  const FsrImage ia = upload(pa), ib = upload(pb);
  VkImage pics[4];
  int ow = 0, oh = 0;
  ASSERT_EQ(w->record(ia, 2, pics, &ow, &oh), 1);
  ASSERT_EQ(w->record(ib, 2, pics, &ow, &oh), 3);
  // a went into index 0, b into index 1.
  const int gw = 6, gh = 4, cw = 3, ch = 2, qw = 24, qh = 16;
  ASSERT_EQ(g_fg.gw, gw);
  ASSERT_EQ(g_fg.gh, gh);
  const Plane lf_b = halves(w, g_fg.lf[1], kW, kH, 1);
  EXPECT_LE(worst(lf_b, luma_ref(pb)), 0.001f);

  const Plane le0 = halves(w, g_fg.le[0], gw, gh, 1), le1 = halves(w, g_fg.le[1], gw, gh, 1);
  const Plane lq0 = halves(w, g_fg.lq[0], qw, qh, 1), lq1 = halves(w, g_fg.lq[1], qw, qh, 1);
  const Plane lf0 = halves(w, g_fg.lf[0], kW, kH, 1);
  Plane fl[6];
  for (int i = 0; i < 6; ++i) fl[i] = halves(w, g_fg.fl[i], i < 2 ? cw : gw, i < 2 ? ch : gh, 2);
  const float l = 0.0001f, bi = 0.003f;
  // Each reference starts from the GPU's output of the pass before, so an error does not carry
  // into later levels and the label names the pass that differs.
  struct Level {
    const char *what;
    Plane ref;
    int index;
  } levels[] = {
      {"coarse", flow_ref(le0, le1, nullptr, cw, ch, {2, 4, 8, 0, 1, 0, 0}, 16, l, bi), 0},
      {"coarse median", median_ref(fl[0]), 1},
      {"fine", flow_ref(lq0, lq1, &fl[1], gw, gh, {4, 4, 3, 1, 1, 0, 1}, 4, l, bi), 2},
      {"fine median", median_ref(fl[2]), 3},
      {"full", flow_ref(lf0, lf_b, &fl[3], gw, gh, {16, 4, 2, 1, 2, 1, 0}, 1, l, bi), 4},
      {"full median", median_ref(fl[4]), 5},
  };
  for (const Level &lv : levels) EXPECT_LE(worst(lv.ref, fl[lv.index]), 0.01f) << lv.what;
  // The quarter-resolution level finds the patch's move by (5, -3) to its 4-pixel step where the
  // blocks lie inside the patch in both pictures (the medians then side with the still background,
  // which covers most of so small a picture).
  EXPECT_EQ(fl[2].at(2, 2, 0), 4.0f);
  // Without the sub-pixel step this level moves in whole steps of 4 px, so (5, -3) comes out as
  // (4, -4), which half floats hold exactly.
  EXPECT_EQ(fl[2].at(2, 2, 1), -4.0f);

  const Plane a = rgba_plane(w->read_rgba(g_fg.pic[0].img, kW, kH)), b = rgba_plane(w->read_rgba(g_fg.pic[1].img, kW, kH));
  for (int j = 0; j < 2; ++j) {
    const FgPic made = w->read_rgba(pics[j], kW, kH);
    const FgPic ref = synth_ref(a, b, fl[5], (j + 1) / 3.0f, gw, gh);
    // Both count bytes, not pixels: of 24576, at most 122 may differ by more than 2 and 24 by more
    // than 16.
    int off = 0, far = 0;
    for (size_t i = 0; i < made.px.size(); ++i) {
      const int d = std::abs((int)made.px[i] - ref.px[i]);
      off += d > 2;
      far += d > 16;
    }
    // Filtering precision may tip a near tie between two candidates; never more than a few pixels.
    EXPECT_LE(off, (int)made.px.size() / 200) << j;
    EXPECT_LE(far, (int)made.px.size() / 1000) << j;
  }
}

}  // namespace
