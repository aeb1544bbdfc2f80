// Compute input hashing's report: the hash, one "csh:" line per copy and the optional dump of
// each "pre" copy's bytes.
#include <cstdio>

#include "core/base/host.h"
#include "gfx/vk/diag/vk_cs_hash_int.h"
#include "platform/plat_file.h"

namespace {

using ull = unsigned long long;

// Size of the line's text with its terminator; a longer list of buffers is cut off there.
constexpr size_t kText = 1604;

void add(char *t, size_t *len, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void add(char *t, size_t *len, const char *fmt, ...) {
  if (*len >= kText - 1) return;
  va_list ap;
  va_start(ap, fmt);
  const int w = vsnprintf(t + *len, kText - *len, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length it wanted, not what it wrote. Capping len at kText - 1 keeps the
  // next write inside the buffer and makes later calls return at once.
  if (w > 0) *len = *len + (size_t)w < kText - 1 ? *len + (size_t)w : kText - 1;
}

}  // namespace

u32 csh_hash(const void *p, u64 n) {
  // The low half of the 64-bit offset basis; 435 is the 64-bit prime 0x100000001b3 modulo 2^32.
  // The low half of a product depends only on the low halves of its factors, so 32-bit arithmetic
  // gives the same bits.
  u32 h = 0x84222325u;
  const u8 *b = (const u8 *)p;
  for (u64 i = 0; i < n; i++) h = (h ^ b[i]) * 435u;
  return h;
}

void csh_report(const CsCopy *c, const char *dump) {
  char text[kText] = "";
  size_t len = 0;
  for (int i = 0; i < 17; i++) {
    if (!c->sz[i]) continue;
    const u8 *bytes = c->map + c->at[i];
    const u32 h = csh_hash(bytes, c->sz[i]);
    add(text, &len, " %s%d=%llx+%x:%08x", i < 16 ? "s" : "args", i < 16 ? i : 0, (ull)c->addr[i], c->sz[i], h);
    // Printed only when guest memory, hashed while recording, differs from what the GPU copied. A
    // copy after the dispatch has no guest hash and so no such mark.
    if (c->gh[i] && c->gh[i] != (h | 1)) add(text, &len, ":g%08x", c->gh[i]);
    if (dump && *dump) {
      char path[1024];
      snprintf(path, sizeof path, "%s/f%llu-%llx-s%d.bin", dump, (ull)c->frame, (ull)c->caller, i);
      (void)plat_file_write(path, bytes, c->sz[i]);  // a file that cannot be made is left out
    }
  }
  if (!c->post)
    for (int b = 0; b < 18; b++)
      if (c->us[b]) add(text, &len, " u%d=%llx+%x:%08x", b, (ull)c->ua[b], c->us[b], c->uh[b]);
  rt_log("csh: f%llu caller %#llx n%llu %s%s", (ull)c->frame, (ull)c->caller, (ull)c->seq, c->post ? "post" : "pre",
         text);
}
