// Draws skipped by the program they use: KZV_SKIP_PROGRAMS, a diagnosis (which program breaks a
// frame), and two vertex shaders of one cup's movie that hang one vendor's driver.
#include <atomic>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/vk/device/vk_device.h"
#include "gfx/vk/exec/prep/prep_int.h"

namespace {

constexpr u32 VENDOR_NV = 0x10DE;
// The first four bytes of a vertex shader's key; prep_listed compares only these, and only when
// nv_skip_on allows it.
constexpr u8 k_movie_vs[2][4] = {{0x1c, 0x7a, 0x76, 0x5b}, {0x94, 0x3e, 0x3d, 0x42}};

SkipList sp;
// sp is plain data, so this state guards it: the one thread that moves 0 to 1 fills sp, and the
// others read it only after seeing 2.
std::atomic<int> sp_read{0};  // 0 unread, 1 being read, 2 read
std::atomic<u8> sp_logged[SKIP_LIST_MAX];
std::atomic<int> nv_skip{-1};
std::atomic<int> nv_logged{0};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const SkipList *skip_list() {
  if (sp_read.load(std::memory_order_acquire) == 2) return &sp;
  int expect = 0;
  // A thread that loses this exchange spins until the winner stores 2; returning earlier could
  // hand out a half-parsed list.
  if (!sp_read.compare_exchange_strong(expect, 1)) {
    while (sp_read.load(std::memory_order_acquire) != 2) {
    }
    return &sp;
  }
  const char *s = cfg_get("KZV_SKIP_PROGRAMS");
  skip_list_parse(s ? s : "", &sp);
  if (sp.n) rt_log("vk_exec: draws with %d listed programs are skipped (KZV_SKIP_PROGRAMS, a diagnosis)", sp.n);
  sp_read.store(2, std::memory_order_release);
  return &sp;
}

// The first answer is kept, also when there is no device context: that call stores 0, and the skip
// stays off until the test reset.
int nv_skip_on() {
  int v = nv_skip.load(std::memory_order_relaxed);
  if (v < 0) {
    const VkCtx *vk = vk_ctx();
    v = vk && vk->props.vendorID == VENDOR_NV && cfg_bool("KZV_NV_SKIP22");
    nv_skip.store(v, std::memory_order_relaxed);
  }
  return v;
}

}  // namespace

int skip_list_parse(const char *text, SkipList *out) {
  memset(out, 0, sizeof *out);
  for (const char *p = text; *p && out->n < SKIP_LIST_MAX;) {
    // Whatever is not a hexadecimal digit separates entries, so 0x1c gives two: 0, which matches
    // every key whose first digit is 0, and 1c.
    if (hex_digit(*p) < 0) {
      p++;
      continue;
    }
    const int e = out->n++;
    int n = 0;
    for (; hex_digit(*p) >= 0; p++, n++) {
      if (n >= 64) continue;  // a longer run keeps its first 64 digits
      const u8 d = (u8)hex_digit(*p);
      // Even digits fill the high half of a byte, odd ones the low half: 1c7 becomes the bytes 1c
      // 70 with nib 3. The OR relies on the memset above.
      out->key[e][n / 2] |= n % 2 ? d : (u8)(d << 4);
    }
    out->nib[e] = (u8)(n < 64 ? n : 64);
  }
  return out->n;
}

namespace {

bool entry_matches(const SkipList *l, int e, const u8 key[32]) {
  const int n = l->nib[e], bytes = n / 2;
  if (memcmp(l->key[e], key, (size_t)bytes) != 0) return false;
  // For nib 3 one whole byte is compared, then the high half of the second. With 64 digits the
  // even test ends the expression before key[32] is read.
  return n % 2 == 0 || (l->key[e][bytes] >> 4) == (key[bytes] >> 4);
}

}  // namespace

int skip_list_match(const SkipList *l, const u8 key[32]) {
  for (int e = 0; e < l->n; e++)
    if (entry_matches(l, e, key)) return e;
  return -1;
}

int prep_listed(VkExec *ex, GfxShader *vs, GfxShader *fs) {
  (void)ex;
  const SkipList *l = skip_list();
  if (l->n) {
    // Entry by entry: the vertex shader first, then the fragment shader.
    for (int e = 0; e < l->n; e++) {
      int k = -1;
      if (vs && entry_matches(l, e, gfx_shader_key(vs)))
        k = 0;
      else if (fs && entry_matches(l, e, gfx_shader_key(fs)))
        k = 1;
      if (k < 0) continue;
      // A draw counts as one skip, even when its other shader or a later entry matches too.
      vk_exec_frame_cur->skip[VK_SKIP_LISTED]++;
      if (!sp_logged[e].exchange(1))
        rt_log("vk_exec: frame %llu: first draw skipped by KZV_SKIP_PROGRAMS entry %d (%s program)",
               (unsigned long long)gfx_counters.frames + 1, e + 1, k ? "fragment" : "vertex");
      return 1;
    }
  }
  if (vs && nv_skip_on()) {
    const u8 *key = gfx_shader_key(vs);
    for (const u8 *m : k_movie_vs) {
      if (memcmp(key, m, 4) != 0) continue;
      vk_exec_frame_cur->skip[VK_SKIP_LISTED]++;
      if (!nv_logged.exchange(1))
        rt_log("vk_exec: a vertex shader %02x%02x%02x%02x is skipped on this vendor's driver (KZV_NV_SKIP22)", key[0],
               key[1], key[2], key[3]);
      return 1;
    }
  }
  return 0;
}

void prep_listed_test_reset(void) {
  sp_read.store(0);
  memset(&sp, 0, sizeof sp);
  for (auto &f : sp_logged) f.store(0);
  nv_skip.store(-1);
  nv_logged.store(0);
}
