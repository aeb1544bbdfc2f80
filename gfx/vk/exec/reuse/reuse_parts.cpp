// The layout of a stored draw: the header, then its variable parts in a fixed order.
#include "gfx/vk/exec/reuse/reuse_int.h"

// Finds where each variable part of an entry lies by running an offset over the counts in its
// header, which must be filled in first; nothing is written. The u64 parts come before the u16
// ones, and dep is padded to keep deph aligned: 5 dep bytes take 8. set_bytes must be a multiple
// of 8 for the same reason, as ru_set_bytes yields.
RuParts ru_parts(RuEnt *e) {
  RuParts p{};
  u8 *base = reinterpret_cast<u8 *>(e);
  size_t at = (sizeof(RuEnt) + 15) & ~(size_t)15;
  auto take = [&](size_t n) {
    u8 *q = base + at;
    at += n;
    return q;
  };
  p.mem = reinterpret_cast<RuMem *>(take(sizeof(RuMem) * e->nmem));
  p.tex = reinterpret_cast<RuTex *>(take(sizeof(RuTex) * e->ntex));
  p.dep = take(((size_t)e->ndep + 7) & ~(size_t)7);
  p.deph = reinterpret_cast<u64 *>(take(8 * (size_t)e->ndep));
  p.sets = take(e->set_bytes);
  p.words = reinterpret_cast<u64 *>(take(8 * (size_t)e->nwords));
  p.ph = reinterpret_cast<u64 *>(take(8 * (size_t)e->npair));
  p.reloc = reinterpret_cast<u16 *>(take(2 * (size_t)e->nreloc));
  p.pk = reinterpret_cast<u16 *>(take(2 * ((size_t)e->npk + 1)));
  p.psl = take(e->npair);
  p.end = at;
  return p;
}
