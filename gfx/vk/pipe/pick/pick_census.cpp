// The periodic work of the present thread: the census file of the words seen per shader, for
// offline study, and the statistics line.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/pipe/pick/pick_int.h"
#include "platform/plat_file.h"

namespace {

// A growing text; allocation failures are fatal.
struct Text {
  char *p = nullptr;
  size_t n = 0, cap = 0;

  // Each pass formats straight into the free tail of the buffer. The returned length tells whether
  // the text fitted; if not, the buffer grows and the loop formats again.
  void add(const char *fmt, ...) RT_PRINTF(2, 3) {
    for (;;) {
      va_list ap;
      // vsnprintf uses up the argument list, so every pass starts a new one.
      va_start(ap, fmt);
      int k = vsnprintf(p ? p + n : nullptr, p ? cap - n : 0, fmt, ap);
      va_end(ap);
      if (k < 0) return;
      // The strict comparison keeps a byte for the terminator, which n does not count. With cap
      // 4096, n 4090 and k 6 the sum is 4096, so the buffer grows to 8192 and the text is
      // formatted again.
      if (p && n + (size_t)k < cap) {
        n += (size_t)k;
        return;
      }
      size_t want = cap ? cap * 2 : 4096;
      while (want < n + (size_t)k + 1) want *= 2;
      char *grown = static_cast<char *>(realloc(p, want));
      if (!grown) rt_fatal("vk_spec: out of memory");
      p = grown;
      cap = want;
    }
  }
};

void census_line(Text &t, const SpecEnt *e) {
  const u8 *key = gfx_shader_key(e->s);
  for (int i = 0; i < 32; ++i) t.add("%02x", key[i]);
  u32 count[4] = {};
  // The mask keeps the index inside count. Words still unseen land in count[0], which is not
  // printed, so the last three numbers can add up to less than the word count.
  for (u32 i = 0; i < e->n; ++i) count[e->st[i] & 3]++;
  t.add("\t%d\t%llu\t%u\t%u\t%u\t%u\t", gfx_shader_stage(e->s), (unsigned long long)e->draws, e->n, count[SPEC_STABLE],
        count[SPEC_VARIES], count[SPEC_UNKNOWN]);
  // The bank is the high half of a word and the byte offset the low half: 0x00020010 holding 5
  // prints as 2:0x10=0x5.
  for (u32 i = 0; i < e->n; ++i)
    if (e->st[i] == SPEC_STABLE) t.add("%u:%#x=%#x ", e->words[i] >> 16, e->words[i] & 0xFFFF, e->val[i]);
  t.add("\n");
}

}  // namespace

void census_write(void) {
  Text t;
  t.add("key\tstage\tdraws\twords\tstable\tvaries\tunknown\tstable_words\n");
  for (const SpecEnt *head : g_spec.b)
    for (const SpecEnt *e = head; e; e = e->next) census_line(t, e);
  // A path of at most 511 characters, ".tmp" and the terminator fit exactly in 516 bytes.
  char tmp[SPEC_PATH_MAX + 4];
  snprintf(tmp, sizeof tmp, "%s.tmp", g_spec.path);
  if (!plat_file_write(tmp, t.p, t.n))
    rt_log("vk_spec: cannot write %s", tmp);
  else if (!plat_file_replace(tmp, g_spec.path))
    rt_log("vk_spec: cannot rename %s", tmp);
  free(t.p);
}

void vk_spec_frame(u64 frame) {
  // Zero divides evenly by both periods and would otherwise trigger both outputs.
  if (frame == 0) return;
  plat_mutex_lock(&g_spec.lock);
  if (frame % SPEC_CENSUS_EVERY == 0 && spec_census_locked()) census_write();
  if (frame % SPEC_STATS_EVERY == 0 && spec_mode_locked()) {
    rt_log(
        "vk_spec: frame %llu: %u variants of %u shaders seen, %u dropped; last 600 presents %llu draws on a "
        "variant, %llu on the generic shader after a mismatch",
        (unsigned long long)frame, g_spec.variants, g_spec.n, g_spec.dropped, (unsigned long long)g_spec.hits,
        (unsigned long long)g_spec.misses);
    // Only the totals restart here; the hits and misses in each record run on, because use_variant
    // judges a variant by them.
    g_spec.hits = g_spec.misses = 0;
  }
  plat_mutex_unlock(&g_spec.lock);
}
