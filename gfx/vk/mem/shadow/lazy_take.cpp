// Making and releasing lazy bases, the registry the write callback searches, and the copies of
// guest pages into a base: by the callback before the CPU's first write, or when a merge needs
// the page.
#include <cstdlib>
#include <cstring>

#include "core/memory/mem_trap.h"
#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/lazy_int.h"

PlatMutex lazy_lock;

namespace {

LazyBase *lazy_reg[LAZY_REG_MAX] GUARDED_BY(lazy_lock);
int lazy_nreg GUARDED_BY(lazy_lock);

void release(LazyBase *b) {
  free(b->buf);
  free(b->check);
  free(b->inbuf);
  free(b->trapped);
  free(b);
}

// The page's base bytes are still in guest memory (it is read-only until written): take them.
void fill_locked(LazyBase *b, u64 page) REQUIRES(lazy_lock) {
  memcpy(b->buf + (page - b->lo), reinterpret_cast<const void *>(page), LAZY_PAGE);
  lazy_bit_set(b->inbuf, lazy_bit_index(b, page));
}

bool registered_locked(LazyBase *b, int *at) REQUIRES(lazy_lock) {
  for (int i = 0; i < lazy_nreg; ++i)
    if (lazy_reg[i] == b) {
      *at = i;
      return true;
    }
  return false;
}

}  // namespace

LazyBase *lazy_take(PoolRec *r, u64 lo, u64 hi) {
  if (!r || !r->smap || hi <= lo || hi - lo > LAZY_MAX_BYTES) return nullptr;
  if (lo < r->import_lo || hi > r->import_hi) return nullptr;
  const u64 plo = (lo + LAZY_PAGE - 1) & ~(LAZY_PAGE - 1), phi = hi & ~(LAZY_PAGE - 1);
  if (phi <= plo || phi - plo < LAZY_MIN_PAGES_BYTES) return nullptr;
  const u64 pages = (phi - plo) / LAZY_PAGE, words = (pages + 63) / 64;
  const bool check = lazy_check_on.load(std::memory_order_relaxed);

  auto *b = static_cast<LazyBase *>(calloc(1, sizeof(LazyBase)));
  if (!b) return nullptr;
  b->lo = lo;
  b->hi = hi;
  b->plo = plo;
  b->phi = phi;
  b->buf = static_cast<u8 *>(malloc(hi - lo));
  b->inbuf = static_cast<u64 *>(calloc(words, sizeof(u64)));
  b->trapped = static_cast<u64 *>(calloc(words, sizeof(u64)));
  if (check) b->check = static_cast<u8 *>(malloc(hi - lo));
  if (!b->buf || !b->inbuf || !b->trapped || (check && !b->check)) {
    release(b);
    return nullptr;
  }

  plat_mutex_lock(&lazy_lock);
  bool refuse = lazy_nreg >= LAZY_REG_MAX;
  for (int i = 0; i < lazy_nreg && !refuse; ++i) refuse = lazy_reg[i]->plo < phi && plo < lazy_reg[i]->phi;
  if (!refuse) lazy_reg[lazy_nreg++] = b;
  plat_mutex_unlock(&lazy_lock);
  if (refuse) {
    release(b);
    return nullptr;
  }

  // Registered before its pages are protected, so that a write racing the protection finds it.
  if (!mem_base_trap(plo, phi, b->trapped)) {
    lazy_mode.store(0, std::memory_order_release);
    lazy_free(b);
    return nullptr;
  }

  const u8 *s = r->smap - r->import_lo;
  u64 eager = (plo - lo) + (hi - phi);
  memcpy(b->buf, s + lo, plo - lo);
  memcpy(b->buf + (phi - lo), s + phi, hi - phi);
  plat_mutex_lock(&lazy_lock);
  for (u64 i = 0; i < pages; ++i) {
    // A page the layer would not protect may change under us: its base is the shadow's now.
    if (lazy_bit(b->trapped, i) || lazy_bit(b->inbuf, i)) continue;
    const u64 p = plo + i * LAZY_PAGE;
    memcpy(b->buf + (p - lo), s + p, LAZY_PAGE);
    lazy_bit_set(b->inbuf, i);
    eager += LAZY_PAGE;
  }
  plat_mutex_unlock(&lazy_lock);
  if (b->check) memcpy(b->check, s + lo, hi - lo);

  lzs.made.fetch_add(1);
  lzs.bytes.fetch_add((i64)(hi - lo));
  lzs.eager.fetch_add((i64)eager);
  return b;
}

u8 *lazy_buf(LazyBase *b) { return b ? b->buf : nullptr; }
u8 *lazy_check(LazyBase *b) { return b ? b->check : nullptr; }

void lazy_free(LazyBase *b) {
  if (!b) return;
  plat_mutex_lock(&lazy_lock);
  int at;
  if (registered_locked(b, &at)) lazy_reg[at] = lazy_reg[--lazy_nreg];
  plat_mutex_unlock(&lazy_lock);
  // The page lock is taken after lazy_lock is released: the write callback nests them the
  // other way round.
  mem_base_release(b->plo, b->phi);
  release(b);
}

void lazy_hook(u64 page) {
  // Runs in the fault handler under the page lock: no allocation, only the copy.
  plat_mutex_lock(&lazy_lock);
  for (int i = 0; i < lazy_nreg; ++i) {
    LazyBase *b = lazy_reg[i];
    if (page < b->plo || page >= b->phi) continue;
    if (!lazy_bit(b->inbuf, lazy_bit_index(b, page))) {
      fill_locked(b, page);
      lzs.filled.fetch_add(1, std::memory_order_relaxed);
    }
    break;
  }
  plat_mutex_unlock(&lazy_lock);
}

void lazy_materialize(LazyBase *b, u64 a, u64 e) {
  if (!b) return;
  if (a < b->plo) a = b->plo;
  if (e > b->phi) e = b->phi;
  plat_mutex_lock(&lazy_lock);
  for (u64 p = a & ~(LAZY_PAGE - 1); p < e; p += LAZY_PAGE)
    if (!lazy_bit(b->inbuf, lazy_bit_index(b, p))) fill_locked(b, p);
  plat_mutex_unlock(&lazy_lock);
}

int lazy_registered(void) {
  plat_mutex_lock(&lazy_lock);
  int n = lazy_nreg;
  plat_mutex_unlock(&lazy_lock);
  return n;
}
