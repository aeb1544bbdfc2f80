// Placement of the game's modules: files read and verified, segments placed at the link base,
// the mods' code patches applied, and the module table that the rest of the program reads.
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/base/sha256.h"
#include "core/boot/rt_crash_report.h"
#include "core/boot/rt_entry.h"
#include "core/boot/ldr_int.h"
#include "core/memory/memory.h"
#include "platform/platform.h"

namespace {

// ldr_load fills mods one by one and writes nmods only after the last module is placed, so
// ldr_count and ldr_module report no modules while placement is still running.
LdrSet g_set;
int g_loaded;

}  // namespace

LdrSet *ldr_set(void) { return &g_set; }

int ldr_count(void) { return g_set.nmods; }

const RtLoaded *ldr_module(int i) {
  if (i < 0 || i >= g_set.nmods) return nullptr;
  return &g_set.mods[i].pub;
}

// Returns the whole file only if its hash equals the one listed in the game code for that name; a
// missing entry, an unreadable file or a mismatch ends in rt_fatal. The buffer belongs to the
// caller, which releases it with free.
u8 *ldr_read_verified(const char *folder, const char *file, u64 *len) {
  const RtGame *g = rt_game();
  const char *expected = nullptr;
  for (int i = 0; i < g->nexefs; ++i) {
    if (g->exefs_sha256[i].file && strcmp(g->exefs_sha256[i].file, file) == 0) {
      expected = g->exefs_sha256[i].sha256;
    }
  }
  if (!expected) rt_fatal("loader: no expected SHA-256 for %s in the game code", file);
  // Without a folder the path would name a file at the root of the file system.
  if (!folder || !folder[0]) {
    char why[2300];
    rt_fatal("loader: cannot read %s: no exefs folder was found: %s (extract the game first: tools/extract.py)", file,
             exefs_not_found(why, sizeof why));
  }
  char path[1024];
  snprintf(path, sizeof path, "%s/%s", folder, file);
  u64 n = 0;
  u8 *bytes = reinterpret_cast<u8 *>(plat_file_read(path, &n));
  if (!bytes) {
    rt_fatal("loader: cannot read %s: %s (extract the game first: tools/extract.py)", path, plat_file_read_error());
  }
  u8 digest[32];
  char hex[65];
  sha256(bytes, n, digest);
  sha256_hex(digest, hex);
  if (strcmp(hex, expected) != 0) rt_fatal("loader: %s has SHA-256 %s, expected %s", file, hex, expected);
  *len = n;
  return bytes;
}

void ldr_check_patch(const RtImagePatch &p, u64 text_off, u64 text_size) {
  u64 end = p.off + p.n;
  if (p.off < text_off || end < p.off || end > text_off + text_size) {
    rt_fatal("loader: a mod's code patch at %s+%#llx lies outside .text", p.module,
             (unsigned long long)p.off);
  }
}

void ldr_place(Mod *m, const RtGameModule &gm, const u8 *file, u64 len, const RtGame *g) {
  const char *name = gm.name;
  Seg seg[3];
  u64 image = xem_segments(file, len, name, seg);
  if (image != gm.size) {
    rt_fatal("loader: %s image is %#llx bytes, the game code says %#llx: game code and game files differ",
             name, (unsigned long long)image, (unsigned long long)gm.size);
  }
  // The link base is used directly as a host address, so the range must be committed before a
  // segment is decoded into it.
  if (!plat_mem_commit(gm.base, image)) rt_fatal("loader: cannot commit %s at %#llx", name, (unsigned long long)gm.base);
  u8 *base = reinterpret_cast<u8 *>(gm.base);
  for (int i = 0; i < 3; ++i) {
    // Each segment needs this check because the image size comes from the end of the third segment
    // and its bss alone. The sum is made in 64 bits so that it does not wrap, and it is tested
    // before the decoder writes.
    if ((u64)seg[i].mem_off + seg[i].size > image) rt_fatal("loader: %s segment %d exceeds the image", name, i);
    xem_segment(file, seg[i], base + seg[i].mem_off, name, i);
    m->seg_off[i] = seg[i].mem_off;
    m->seg_size[i] = seg[i].size;
  }

  int patched = 0;
  // Patches go in after the segments, since decoding .text later would overwrite them. Where two
  // patches overlap, the later one in the table wins.
  for (int i = 0; i < g->nimage_patches; ++i) {
    const RtImagePatch &p = g->image_patches[i];
    if (!p.module || strcmp(p.module, name) != 0) continue;
    ldr_check_patch(p, seg[0].mem_off, seg[0].size);
    memcpy(base + p.off, p.bytes, p.n);
    ++patched;
  }
  if (patched) rt_log("loader: %s: %d code patches of the enabled mods", name, patched);

  RtLoaded &pub = m->pub;
  pub.name = name;
  pub.base = gm.base;
  pub.size = image;
  pub.text_end = (u64)seg[0].mem_off + seg[0].size;
  pub.data_off = seg[2].mem_off;
  if (pub.data_off % 4096) rt_fatal("loader: %s data segment is not page aligned", name);
  // Segments may touch but not overlap: with .text at offset 0 and size 0x2000, the second may
  // start at 0x2000 but not at 0x1FF0.
  if (seg[1].mem_off < pub.text_end || seg[2].mem_off < (u64)seg[1].mem_off + seg[1].size) {
    rt_fatal("loader: %s segments are out of order", name);
  }
  LdrErr err;
  if (!mod_parse(m, &err)) rt_fatal("%s", err.text);
}

void ldr_load(const char *exefs) {
  if (g_loaded) rt_fatal("ldr_load called twice");
  if (mem_layout()->pool == 0) rt_fatal("ldr_load before mem_init");
  g_loaded = 1;
  const RtGame *g = rt_game();
  if (g->nmodules > RT_GAME_MAX_MODULES) rt_fatal("loader: %d modules in the layout", g->nmodules);
  for (int i = 0; i < g->nmodules; ++i) {
    const RtGameModule &gm = g->modules[i];
    // A module placed over another would silently replace its bytes: refuse it before placing.
    for (int j = 0; j < i; ++j) {
      const RtGameModule &o = g->modules[j];
      // Two ranges overlap when each starts before the other ends. 0x10000+0x4000 and
      // 0x14000+0x1000 only touch, since 0x14000 < 0x14000 is false, so they pass.
      if (gm.base < o.base + o.size && o.base < gm.base + gm.size) {
        rt_fatal("loader: %s at %#llx+%#llx overlaps %s at %#llx+%#llx", gm.name, (unsigned long long)gm.base,
                 (unsigned long long)gm.size, o.name, (unsigned long long)o.base, (unsigned long long)o.size);
      }
    }
    u64 len = 0;
    u8 *file = ldr_read_verified(exefs, gm.name, &len);
    ldr_place(&g_set.mods[i], gm, file, len, g);
    free(file);
  }
  g_set.nmods = g->nmodules;
  ldr_link(&g_set);
  crash_map_build();
}
