// The resolution overlay: the game renders at the line counts one of its parameter documents
// prescribes. To render at another count, or with another detail distance, a patched copy of
// the archive holding that document is written into a cache folder of the game folder, which the
// index build loads as its last overlay. The folder is named by the settings it was made for and
// reused while it still matches the game's archive.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <zstd.h>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/base/sha256.h"
#include "gfx/present/gfx_window.h"
#include "platform/plat_file.h"
#include "sdk/fs/romfs.h"
#include "sdk/fs/romfs_int.h"
#include "sdk/ov/ov_oe.h"

int (*romfs_hook_handheld)(void) = ov_handheld;
int (*romfs_hook_window_shape)(int *w, int *h) = gfx_window_shape;

namespace {

const char kPrefix[] = "System/PdocArchive/general_format.Product_";  // 42 characters
const char kSuffix[] = ".vbdl.zs";
constexpr u64 kMaxArchive = 1ull << 30;

std::atomic<int> lines{-1};
std::atomic<int> g_lines{0};
char dir[2048];  // written once, by the index build

struct Quality {
  const char *mode;
  float scale;
};
const Quality kQuality[] = {
    {"dlaa", 1.0f}, {"quality", 0.6666667f}, {"balanced", 0.58f}, {"performance", 0.5f}, {"ultra", 0.33333334f},
};

// Docked, the 3D scene renders at lines / 0.65, rounded up (0.65 is 13/20: kept exact here).
u32 lines_3d(int l, int handheld) {
  if (l <= 0) return 0;
  return handheld ? (u32)l : (u32)(((u64)l * 20 + 12) / 13);
}

// The first game file that is the graphics parameter archive, or NULL.
const char *find_archive(void) {
  for (u64 i = romfs_lower_bound(kPrefix); i < R.file_count; ++i) {
    const char *name = romfs_row_name(i);
    if (strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) break;
    size_t len = strlen(name);
    if (len > 50 && len < 128 && strcmp(name + len - (sizeof kSuffix - 1), kSuffix) == 0) return name;
  }
  return nullptr;
}

void hex_of(const void *p, size_t n, char out[65]) {
  u8 d[32];
  sha256(p, n, d);
  sha256_hex(d, out);
}

// The cache folder is current when its manifest was made from this source for this original,
// and the archive in it is still the one the manifest names (size and digest): a damaged or
// edited file is written again rather than failing the overlay check at start.
bool cache_current(const char *folder, const char *name, const char *src_hex, const char *orig_hex) {
  char path[4200];
  snprintf(path, sizeof path, "%s/manifest.tsv", folder);
  u64 n = 0;
  char *text = plat_file_read(path, &n);
  if (!text) return false;
  char want_from[80];
  snprintf(want_from, sizeof want_from, "# from %s\n", src_hex);
  bool from = strncmp(text, want_from, strlen(want_from)) == 0;
  unsigned long long size = 0;
  char file_hex[65] = "", line_orig[65] = "";
  bool line = false;
  const char *row = strchr(text, '\n');
  if (from && row) {
    ++row;
    size_t nlen = strlen(name);
    line = strncmp(row, name, nlen) == 0 && row[nlen] == '\t' &&
           sscanf(row + nlen + 1, "%llu\t%64[0-9a-f]\t%64[0-9a-f]", &size, file_hex, line_orig) == 3 &&
           strcmp(line_orig, orig_hex) == 0;
  }
  free(text);
  if (!from || !line) return false;
  snprintf(path, sizeof path, "%s/%s", folder, name);
  u64 have = 0;
  char *archive = plat_file_read(path, &have);
  char hex[65] = "";
  bool read = archive != nullptr;
  if (read) hex_of(archive, have, hex);
  free(archive);
  if (!read || have != size || strcmp(hex, file_hex) != 0) {
    rt_log("resolution: %s does not match %s/manifest.tsv: written again", path, folder);
    return false;
  }
  return true;
}

// The patched archive, compressed; NULL after a logged failure (or a silent compression one).
void *build_archive(const char *name, const void *src, u64 srcn, u32 l3d, int l, float lod, size_t *out_n,
                    int *changed) {
  unsigned long long size = ZSTD_getFrameContentSize(src, srcn);
  if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR || size > kMaxArchive) {
    rt_log("resolution: %s does not decompress", name);
    return nullptr;
  }
  u8 *plain = (u8 *)malloc(size ? size : 1);
  size_t got = plain ? ZSTD_decompress(plain, size, src, srcn) : 0;
  if (!plain || ZSTD_isError(got) || got != size) {
    free(plain);
    rt_log("resolution: %s does not decompress", name);
    return nullptr;
  }
  *changed = romfs_res_patch(plain, size, l3d, l, lod);
  if (*changed == 0) {
    free(plain);
    rt_log("resolution: no resolution fields in %s", ROMFS_RES_DOC);
    return nullptr;
  }
  size_t cap = ZSTD_compressBound(size);
  void *packed = malloc(cap);
  size_t pn = packed ? ZSTD_compress(packed, cap, plain, size, 9) : 0;
  free(plain);
  if (!packed || ZSTD_isError(pn)) {
    free(packed);
    return nullptr;
  }
  *out_n = pn;
  return packed;
}

bool write_cache(const char *folder, const char *name, const void *data, size_t n, const char *src_hex,
                 const char *orig_hex) {
  char path[4200];
  snprintf(path, sizeof path, "%s/%s", folder, name);
  char parent[4200];
  snprintf(parent, sizeof parent, "%s", path);
  *strrchr(parent, '/') = 0;
  plat_file_mkdir_p(parent);
  if (!plat_file_write_atomic(path, data, n)) return false;
  char hex[65];
  hex_of(data, n, hex);
  char text[4400];
  int len = snprintf(text, sizeof text, "# from %s\n%s\t%zu\t%s\t%s\n", src_hex, name, n, hex, orig_hex);
  snprintf(path, sizeof path, "%s/manifest.tsv", folder);
  return plat_file_write_atomic(path, text, (size_t)len) != 0;
}

}  // namespace

int romfs_dlss_lines(const char *mode) {
  int w = 0, h = 0;
  if (!romfs_hook_window_shape || !romfs_hook_window_shape(&w, &h) || h <= 0) return 0;
  if (w > 0 && strcmp(cfg_value("KZV_PICTURE_FIT"), "stretch") != 0 && (i64)w * 9 < (i64)h * 16)
    h = (int)((i64)w * 9 / 16);
  float scale = 0;
  for (const Quality &q : kQuality)
    if (mode && strcmp(mode, q.mode) == 0) scale = q.scale;
  if (scale == 0) return 0;
  float x = (float)h * scale;
  int k = (int)(x / 18.0f + 0.5f);
  int out = 18 * k;
  if (k >= 20 && (k & 1)) {
    float lo = 18.0f * (float)(k - 1), hi = 18.0f * (float)(k + 1);
    out = x - lo <= hi - x ? 18 * (k - 1) : 18 * (k + 1);
  }
  return out > 360 ? out : 360;
}

int romfs_render_lines(void) {
  int v = lines.load();
  if (v >= 0) return v;
  const char *res = cfg_value("KZV_RESOLUTION");
  v = strcmp(res, "original") == 0 ? 0 : atoi(res);
  if (strcmp(cfg_value("KZV_UPSCALER"), "dlss") == 0) {
    int d = romfs_dlss_lines(cfg_value("KZV_DLSS_QUALITY"));
    if (d) v = d;
  }
  if (v < 0) v = 0;
  lines.store(v);
  return v;
}

int romfs_resolution_lines(void) { return g_lines.load(); }

void romfs_resolution_external(void) { g_lines.store(-1); }

const char *romfs_resolution_overlay(void) {
  int l = romfs_render_lines();
  double lod = cfg_double("KZV_DETAIL_DISTANCE");
  if (lod == 2) lod = 0;  // 2 is the game's own distance
  if (l == 0 && !(lod > 0)) return nullptr;

  const char *name = find_archive();
  u64 srcn = 0;
  void *src = name ? romfs_read_top(name, &srcn) : nullptr;
  char orig[65];
  if (!src || !romfs_original_sha(name, orig)) {
    free(src);
    rt_log("resolution: no %s*.vbdl.zs in %s: the game's own resolution", kPrefix, R.loose_root);
    return nullptr;
  }
  char src_hex[65];
  hex_of(src, srcn, src_hex);
  int handheld = romfs_hook_handheld ? romfs_hook_handheld() : 0;
  const char *mode = handheld ? "handheld" : "docked";
  const char *game = romfs_game_dir();
  if (lod > 0) {
    snprintf(dir, sizeof dir, "%s/cache/graphics-r%d%s-lod%g", game, l, handheld ? "-handheld" : "", lod);
  } else {
    snprintf(dir, sizeof dir, "%s/cache/resolution-%d%s", game, l, handheld ? "-handheld" : "");
  }
  u32 l3d = lines_3d(l, handheld);
  if (cache_current(dir, name, src_hex, orig)) {
    free(src);
    rt_log("resolution: %d lines (3D %u, screen %d, %s), detail distance %g: written before in %s", l, l3d, l, mode,
           lod, dir);
    if (l) g_lines.store(l);
    return dir;
  }
  size_t packed_n = 0;
  int changed = 0;
  void *packed = build_archive(name, src, srcn, l3d, l, (float)lod, &packed_n, &changed);
  free(src);
  if (!packed) return nullptr;
  bool ok = write_cache(dir, name, packed, packed_n, src_hex, orig);
  free(packed);
  if (!ok) {
    rt_log("resolution: cannot write %s", dir);
    return nullptr;
  }
  rt_log("resolution: %d lines (3D %u, screen %d, %s), detail distance %g: %d fields in %s", l, l3d, l, mode, lod,
         changed, dir);
  if (l) g_lines.store(l);
  return dir;
}

void romfs_test_reset_res(void) {
  lines.store(-1);
  g_lines.store(0);
  dir[0] = 0;
}
