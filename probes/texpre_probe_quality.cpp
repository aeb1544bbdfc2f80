// The measures of --probe-texpre: the offline encoder over a whole picture, PSNR plain and with
// premultiplied alpha, and the medians and extremes of a run.
#include <algorithm>
#include <cmath>
#include <vector>

#include "gfx/vk/tex/bc7/bc7enc_c.h"
#include "probes/texpre_probe_int.h"

// Encodes pictures block by block and reduces pairs of RGBA8 pictures to PSNR figures, then a
// run's figures to medians and extremes. bc7enc_c_init must have run before the first block. Edge
// blocks clamp their coordinates: at width 5, the second block reads column 4 four times.
std::vector<u8> texpre_bc7enc_picture(const u8 *rgba, u32 width, u32 height) {
  const u32 bx = (width + 3) / 4, by = (height + 3) / 4;
  std::vector<u8> out((size_t)bx * by * 16);
  u8 texels[64];
  for (u32 y = 0; y < by; ++y)
    for (u32 x = 0; x < bx; ++x) {
      for (u32 j = 0; j < 4; ++j)
        for (u32 i = 0; i < 4; ++i) {
          const u32 sx = std::min(x * 4 + i, width - 1), sy = std::min(y * 4 + j, height - 1);
          std::copy_n(rgba + ((size_t)sy * width + sx) * 4, 4, texels + (j * 4 + i) * 4);
        }
      bc7enc_c_block(&out[((size_t)y * bx + x) * 16], texels);
    }
  return out;
}

namespace {

// 65025 is 255 squared. Four bytes each off by 1 give a sum of 4 and about 48.13 dB; 99 avoids
// dividing by zero.
double psnr_of(double sum, u64 n) { return sum == 0 || n == 0 ? 99.0 : 10.0 * log10((double)n * 65025.0 / sum); }

}  // namespace

double texpre_psnr(const u8 *a, const u8 *b, u64 n) {
  double sum = 0;
  for (u64 i = 0; i < n; ++i) {
    const double d = (double)a[i] - b[i];
    sum += d * d;
  }
  return psnr_of(sum, n);
}

double texpre_psnr_pm(const u8 *a, const u8 *b, u64 n) {
  double sum = 0;
  for (u64 i = 0; i + 4 <= n; i += 4) {
    for (int c = 0; c < 3; ++c) {
      // Colour under zero alpha costs nothing: 200 against 50 gives no error when both alphas are
      // 0.
      const double d = a[i + c] * (a[i + 3] / 255.0) - b[i + c] * (b[i + 3] / 255.0);
      sum += d * d;
    }
    const double d = (double)a[i + 3] - b[i + 3];
    sum += d * d;
  }
  return psnr_of(sum, n);
}

TexpreSummary texpre_summarize(const double *gpu, const double *enc, int n) {
  TexpreSummary s;
  s.count = n;
  if (n <= 0) return s;
  std::vector<double> g(gpu, gpu + n), e(enc, enc + n), gain(n);
  for (int i = 0; i < n; ++i) {
    gain[i] = enc[i] - gpu[i];
    if (gain[i] > 0) ++s.better;
  }
  std::sort(g.begin(), g.end());
  std::sort(e.begin(), e.end());
  std::sort(gain.begin(), gain.end());
  // For an even count this takes the upper middle value, the third smallest of four. The gain's
  // median comes from per-texture differences, not from subtracting the medians.
  s.gpu_median = g[n / 2], s.enc_median = e[n / 2], s.gain_median = gain[n / 2];
  s.gain_min = gain.front(), s.gain_max = gain.back();
  s.gpu_worst = g.front(), s.enc_worst = e.front();
  return s;
}
