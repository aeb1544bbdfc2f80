// Lookups in the loaded modules: symbols by name, addresses described by name, PLT stubs, and
// the stub bound to imports that nothing defines.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/boot/ldr_int.h"
#include "cpu/hostfn.h"

namespace {

// The 16-byte PLT stub: ADRP x16, page; LDR x17, [x16, #imm]; (any); BR x17.
bool plt_at(const u32 *w) {
  // The masks ignore the page and offset immediates but fix the registers; the third word is not
  // looked at.
  return (w[0] & 0x9F00001Fu) == 0x90000010u && (w[1] & ~(0xFFFu << 10)) == 0xF9400211u && w[3] == 0xD61F0220u;
}

// Scans the text one instruction at a time for stubs and records the jump slot that each loads
// from. The caller holds plt_lock, and plt_built is set last, once both tables are in place.
void build_plt(Mod *m) {
  u64 cap = 1024, n = 0;
  u64 *slot = static_cast<u64 *>(malloc(cap * 8)), *stub = static_cast<u64 *>(malloc(cap * 8));
  if (!slot || !stub) rt_fatal("loader: PLT table allocation");
  u64 start = m->pub.base + m->seg_off[0], end = m->pub.base + m->pub.text_end;
  for (u64 a = start; a + 16 <= end; a += 4) {
    u32 w[4];
    memcpy(w, reinterpret_cast<const void *>(a), 16);
    if (!plt_at(w)) continue;
    // The 64-bit load's immediate counts 8-byte units: page 0x5000 with an immediate of 3 gives
    // slot 0x5018.
    u64 target = adrp_page(w[0], a) + 8ull * ((w[1] >> 10) & 0xFFF);
    if (n == cap) {
      cap *= 2;
      slot = static_cast<u64 *>(realloc(slot, cap * 8));
      stub = static_cast<u64 *>(realloc(stub, cap * 8));
      if (!slot || !stub) rt_fatal("loader: PLT table allocation");
    }
    slot[n] = target;
    stub[n] = a;
    ++n;
  }
  // Sort both lists by slot address.
  u64 *idx = static_cast<u64 *>(malloc((n ? n : 1) * 8)), *tmp = static_cast<u64 *>(malloc((n ? n : 1) * 16));
  if (!idx || !tmp) rt_fatal("loader: PLT table allocation");
  for (u64 i = 0; i < n; ++i) idx[i] = i;
  // Sorting indices lets both lists be reordered alike. Stubs that share a slot stay in address
  // order, so a lower_bound search finds the lowest one.
  std::sort(idx, idx + n, [slot](u64 a, u64 b) { return slot[a] != slot[b] ? slot[a] < slot[b] : a < b; });
  for (u64 i = 0; i < n; ++i) {
    tmp[2 * i] = slot[idx[i]];
    tmp[2 * i + 1] = stub[idx[i]];
  }
  for (u64 i = 0; i < n; ++i) {
    slot[i] = tmp[2 * i];
    stub[i] = tmp[2 * i + 1];
  }
  free(idx);
  free(tmp);
  m->plt_slot = slot;
  m->plt_stub = stub;
  m->nplt = n;
  m->plt_built = 1;
}

}  // namespace

// The hash of the name is the same for each module, so it is computed once. Probing ends at an
// empty slot, which exists because mod_parse fills at most half of the table. A symbol whose
// address is zero does not count, and the search moves on to the next module.
u64 find_symbol(const LdrSet *s, const char *name, int *mod) {
  u32 h = fnv1a(name);
  for (int i = 0; i < s->nmods; ++i) {
    const Mod *m = &s->mods[i];
    if (!m->hash) continue;
    for (u32 k = h;; ++k) {
      u32 idx = m->hash[k & m->hash_mask];
      if (!idx) break;
      if (strcmp(sym_name(m, idx), name) != 0) continue;
      u64 v = m->syms[idx].value + m->pub.base;
      if (v) {
        if (mod) *mod = i;
        return v;
      }
      break;
    }
  }
  return 0;
}

u64 ldr_symbol(const char *name) { return find_symbol(ldr_set(), name, nullptr); }

const char *ldr_describe_in(const LdrSet *s, u64 addr, char *buf, size_t size) {
  if (!buf || !size) return buf;
  for (int i = 0; i < s->nmods; ++i) {
    const Mod *m = &s->mods[i];
    // Subtracting first avoids an overflow of base + size.
    if (addr < m->pub.base || addr - m->pub.base >= m->pub.size) continue;
    u64 off = addr - m->pub.base;
    // The last function at or below the offset.
    u32 lo = 0, hi = m->nfuncs;
    // Ends with lo as the number of functions that start at or below off. With functions at 0x100
    // and 0x200, offset 0x210 gives lo = 2, so funcs[1] is taken at distance 0x10.
    while (lo < hi) {
      u32 mid = (lo + hi) / 2;
      if (m->syms[m->funcs[mid]].value <= off) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (lo > 0) {
      const Elf64Sym &f = m->syms[m->funcs[lo - 1]];
      u64 dist = off - f.value;
      // Past the function's size the name would mislead, so only module+offset is given. A
      // function of size 0 is accepted up to 1 MiB away.
      if (dist < (f.size ? f.size : 0x100000)) {
        snprintf(buf, size, "%s+%#llx (%s+%#llx)", m->pub.name, (unsigned long long)off,
                 sym_name(m, m->funcs[lo - 1]), (unsigned long long)dist);
        return buf;
      }
    }
    snprintf(buf, size, "%s+%#llx", m->pub.name, (unsigned long long)off);
    return buf;
  }
  const char *host = hostfn_name(addr);
  if (host) {
    snprintf(buf, size, "host %s", host);
  } else {
    snprintf(buf, size, "%#llx", (unsigned long long)addr);
  }
  return buf;
}

const char *ldr_describe(u64 addr, char *buf, size_t size) { return ldr_describe_in(ldr_set(), addr, buf, size); }

u64 ldr_plt_stub_in(LdrSet *s, const char *module, const char *symbol) {
  Mod *m = nullptr;
  for (int i = 0; i < s->nmods; ++i) {
    if (strcmp(s->mods[i].pub.name, module) == 0) m = &s->mods[i];
  }
  if (!m) return 0;
  // Threads may ask for the first stub at the same time; the lock lets one build the tables while
  // the others wait. They are searched after the unlock, as later calls find them built.
  plat_mutex_lock(&s->plt_lock);
  if (!m->plt_built) build_plt(m);
  plat_mutex_unlock(&s->plt_lock);
  for (u64 k = 0; k < m->njmprel; ++k) {
    const Elf64Rela &r = m->jmprel[k];
    u32 symi = (u32)(r.info >> 32);
    if ((u32)r.info != R_JUMP_SLOT || symi == 0 || symi >= m->nsyms || strcmp(sym_name(m, symi), symbol) != 0) continue;
    // The symbol leads to its jump slot, and the slot to the stub that loads from it. If no stub
    // does, the search goes on with the next relocation.
    u64 slot = m->pub.base + r.offset;
    const u64 *e = std::lower_bound(m->plt_slot, m->plt_slot + m->nplt, slot);
    if (e != m->plt_slot + m->nplt && *e == slot) return m->plt_stub[e - m->plt_slot];
  }
  return 0;
}

u64 ldr_plt_stub(const char *module, const char *symbol) { return ldr_plt_stub_in(ldr_set(), module, symbol); }

void unresolved_stub(Cpu *c) {
  char from[256];
  const char *name = hostfn_name(c->pc);
  // x30 holds the return address, so 4 less is the call instruction. A PLT stub's BR leaves x30
  // alone, so the text names the calling code and not the stub.
  rt_fatal("call to unresolved import %s from %s", name ? name : "?", ldr_describe(c->x[30] - 4, from, sizeof from));
}
