// The console's shared system fonts, which the game needs for Chinese and Korean text. The user
// extracts the six font containers into a folder; a container is loaded on the first address or
// size request into the kernel region (the game reads it there) and the game gets the payload,
// passed on unchanged. The program never decodes a font.
#include "sdk/ov/ov_font.h"

#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/boot/ldr.h"
#include "core/memory/memory.h"
#include "cpu/hostfn.h"
#include "platform/plat_file.h"
#include "platform/plat_fs.h"
#include "platform/plat_sys.h"
#include "platform/plat_thread.h"
#include "platform/plat_tsa.h"
#include "sdk/ov/ov_media_int.h"
#include "sdk/ov/ov_rows.h"

namespace {

constexpr int kFonts = 6;
constexpr u64 kMaxFile = 0x4000000;  // 64 MiB
constexpr size_t kPath = 4096;

// Index: the SDK's shared font type.
const char *const kFiles[kFonts] = {
    "0-standard.xgly",     "1-chinese-simplified.xgly", "2-chinese-simplified-extension.xgly",
    "3-chinese-traditional.xgly", "4-korean.xgly",      "5-veltrix-extension.xgly",
};

PlatMutex font_lock;
u8 *font_file[kFonts] GUARDED_BY(font_lock);  // the loaded container, NULL until loaded
u64 font_size[kFonts] GUARDED_BY(font_lock);  // its payload size

u32 be32(const u8 *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

const char *caller(Cpu *c, char *buf, size_t size) { return ldr_describe(c->x[30] - 4, buf, size); }

i64 font_type(Cpu *c, const char *fn) {
  i64 type = (i32)arg_x(c, 0);
  if (type < 0 || type >= kFonts) rt_fatal("vz::pl::%s: invalid shared font type %lld", fn, (long long)type);
  return type;
}

// Reads the whole file into a kernel-region block; false when a read falls short.
bool read_all(PlatFile *f, u8 *dst, u64 len) {
  u64 at = 0;
  while (at < len) {
    u64 want = len - at < 0x100000 ? len - at : 0x100000;
    int got = plat_file_pread(f, dst + at, (u32)want, at);
    if (got <= 0) return false;
    at += (u64)got;
  }
  return true;
}

// The payload of font type (loaded first when needed); *size its size.
u8 *font_data(Cpu *c, const char *fn, i64 type, u64 *size) EXCLUDES(font_lock) {
  plat_mutex_lock(&font_lock);
  if (!font_file[type]) {
    char dir[kPath], path[kPath + 64], where[96];
    ov_shared_font_dir(dir, sizeof dir);
    snprintf(path, sizeof path, "%s/%s", dir, kFiles[type]);
    PlatFile *f = plat_file_open(path);
    if (!f)
      rt_fatal("vz::pl::%s(%lld) from %s: no shared font %s (needed for Chinese and Korean text); run "
               "tools/extract_fonts.py --firmware <firmware KPA dir> or set KZV_SHARED_FONTS",
               fn, (long long)type, caller(c, where, sizeof where), path);
    PlatFileId id{};
    i64 len = plat_file_id(f, &id) ? (i64)id.size : -1;
    if (len < 12 || (u64)len > kMaxFile) {
      plat_file_close(f);
      rt_fatal("vz::pl: shared font %s: size %lld", path, (long long)len);
    }
    u8 *block = static_cast<u8 *>(mem_kernel_alloc((u64)len, 16));
    bool whole = read_all(f, block, (u64)len);
    plat_file_close(f);
    u64 payload = whole ? ov_xgly_size(block, (u64)len) : 0;
    if (!payload) rt_fatal("vz::pl: shared font %s is not a XGLY font", path);
    font_file[type] = block;
    font_size[type] = payload;
    rt_log("pl: shared font %lld (%s): %llu bytes from %s", (long long)type, strchr(kFiles[type], '-') + 1,
           (unsigned long long)payload, path);
  }
  u8 *p = font_file[type] + 8;
  *size = font_size[type];
  plat_mutex_unlock(&font_lock);
  return p;
}

void ov_font_load_state(Cpu *c) {
  font_type(c, "GetSharedFontLoadState");
  ret_x(c, 1);
}

void ov_font_address(Cpu *c) {
  u64 size = 0;
  ret_x(c, (u64)(uintptr_t)font_data(c, "GetSharedFontAddress", font_type(c, "GetSharedFontAddress"), &size));
}

void ov_font_size(Cpu *c) {
  u64 size = 0;
  font_data(c, "GetSharedFontSize", font_type(c, "GetSharedFontSize"), &size);
  ret_x(c, size);
}

}  // namespace

HOST_OVERRIDE(ov_sym::pl_GetSharedFontLoadState, ov_font_load_state);
HOST_OVERRIDE(ov_sym::pl_GetSharedFontAddress, ov_font_address);
HOST_OVERRIDE(ov_sym::pl_GetSharedFontSize, ov_font_size);

u64 ov_xgly_size(const u8 *data, u64 len) {
  if (!data || len < 12) return 0;
  u32 mask = be32(data) ^ OV_XGLY_KEY;
  u64 size = be32(data + 4) ^ mask;
  if (size + 8 != len) return 0;
  u32 magic = be32(data + 8) ^ mask;
  return magic == 0x00010000u || magic == 0x4F54544Fu ? size : 0;  // TrueType or "OTTO"
}

const char *ov_shared_font_dir(char *buf, size_t size) {
  if (!size) return buf;
  buf[0] = 0;
  const char *set = cfg_get("KZV_SHARED_FONTS");
  if (set && *set) {
    snprintf(buf, size, "%s", set);
    return buf;
  }
  char exe[kPath];
  if (plat_exe_path(exe, sizeof exe)) {
    char *cut = strrchr(exe, '/');
    char *back = strrchr(exe, '\\');
    if (back && (!cut || back > cut)) cut = back;
    if (cut) {
      *cut = 0;
      char probe[kPath + 64];
      snprintf(probe, sizeof probe, "%s/shared-fonts/0-standard.xgly", exe);
      if (plat_file_exists(probe)) {
        snprintf(buf, size, "%s/shared-fonts", exe);
        return buf;
      }
    }
  }
  const char *romfs = rt_config()->romfs;
  snprintf(buf, size, "%s/../../firmware/shared-fonts", romfs ? romfs : ".");
  return buf;
}

void ov_font_forget(void) {
  plat_mutex_lock(&font_lock);
  for (int i = 0; i < kFonts; ++i) {
    font_file[i] = nullptr;
    font_size[i] = 0;
  }
  plat_mutex_unlock(&font_lock);
}
