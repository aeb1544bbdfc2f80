// --probe-texpre: how much of the quality of the game's ASTC textures the GPU's BC7 re-encoding
// (mode 6 only) keeps, next to the offline encoder that pre-encodes them. For every texture the
// list names, the CPU's ASTC decode is the reference; PSNR of both encodings, plain and with
// premultiplied alpha, one line per texture, medians and extremes at the end. A measurement: it
// fails only when it cannot run or measures nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/qgx/tex/tex_astc.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/tex/bc7/bc7enc_c.h"
#include "gfx/vk/tex/vk_astc.h"
#include "platform/plat_file.h"
#include "probes/probes.h"
#include "probes/texpre_probe_int.h"

namespace {

constexpr int kMaxTextures = 256;

struct Run {
  double gpu[kMaxTextures], enc[kMaxTextures];
  int n = 0;
};

// Measures one texture into the run, or says why it was skipped.
void measure(Run *run, const char *path, int index) {
  char full[2200];
  snprintf(full, sizeof full, "%s/%s", rt_config()->romfs, path);
  u64 size = 0;
  char *file = plat_file_read(full, &size);
  if (!file) {
    printf("probe-texpre: skipped %s %d: %s %s\n", path, index, full, plat_file_read_error());
    return;
  }
  TexpreTexture t;
  const char *bad = texpre_read((const u8 *)file, size, index, &t);
  free(file);
  if (bad) {
    printf("probe-texpre: skipped %s %d: %s\n", path, index, bad);
    return;
  }
  const u64 n = (u64)t.width * t.height * 4;
  std::vector<u8> ref(n), gpu, enc;
  astc_decode_ldr(t.blocks.data(), (int)t.width, (int)t.height, (int)t.bw, (int)t.bh, t.srgb, ref.data());
  bad = texpre_decode_both(t, texpre_bc7enc_picture(ref.data(), t.width, t.height), &gpu, &enc);
  if (bad) {
    printf("probe-texpre: skipped %s %d: %s\n", path, index, bad);
    return;
  }
  const double pg = texpre_psnr(ref.data(), gpu.data(), n), pe = texpre_psnr(ref.data(), enc.data(), n);
  printf("probe-texpre: %s %d %ux%u ASTC %ux%u%s: GPU mode 6 %.2f dB, bc7enc %.2f dB; premultiplied GPU %.2f dB, "
         "bc7enc %.2f dB\n",
         path, index, t.width, t.height, t.bw, t.bh, t.srgb ? " sRGB" : "", pg, pe,
         texpre_psnr_pm(ref.data(), gpu.data(), n), texpre_psnr_pm(ref.data(), enc.data(), n));
  run->gpu[run->n] = pg;
  run->enc[run->n] = pe;
  ++run->n;
}

}  // namespace

int probe_texpre(void) {
  const char *list = cfg_get("KZV_TEXPRE_PROBE_LIST");
  u64 size = 0;
  char *text = list && list[0] ? plat_file_read(list, &size) : nullptr;
  // An empty list opens but reads as nothing: it measures nothing.
  if (!text && !(list && list[0] && plat_file_exists(list))) {
    printf("probe-texpre: FAIL set KZV_TEXPRE_PROBE_LIST to a file of \"<romfs path>\\t<index>\" lines\n");
    return 1;
  }
  if (!vk_init() || !vk_astc_gpu() || !vk_astc_bc7()) {
    printf("probe-texpre: FAIL vk_init or no GPU ASTC encoder\n");
    free(text);
    return 1;
  }
  printf("probe-texpre: GPU %s, list %s, romfs %s\n", vk_ctx()->props.deviceName, list, rt_config()->romfs);
  bc7enc_c_init();

  static Run run;
  run.n = 0;
  for (char *line = text; line && *line && run.n < kMaxTextures;) {
    char *end = strchr(line, '\n');
    if (end) *end = 0;
    char path[1024];
    int index = 0;
    if (sscanf(line, "%1023[^\t]\t%d", path, &index) == 2) measure(&run, path, index);
    line = end ? end + 1 : nullptr;
  }
  free(text);

  if (!run.n) {
    printf("probe-texpre: FAIL no texture\n");
    return 1;
  }
  const TexpreSummary s = texpre_summarize(run.gpu, run.enc, run.n);
  printf("probe-texpre: %d textures; median PSNR GPU mode 6 %.2f dB, bc7enc %.2f dB; bc7enc better in %d; gain median "
         "%.2f dB, min %.2f, max %.2f; worst texture GPU %.2f dB, bc7enc %.2f dB\n",
         s.count, s.gpu_median, s.enc_median, s.better, s.gain_median, s.gain_min, s.gain_max, s.gpu_worst,
         s.enc_worst);
  return 0;
}
