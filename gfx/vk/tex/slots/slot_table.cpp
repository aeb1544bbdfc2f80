// The texture slot table: registrations, and the values the binding caches read without the lock
// (tokens, checks, generations, the registration serial and the submit epoch).
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "gfx/vk/tex/slots/slots_int.h"
#include "gfx/vk/tex/slots/vk_tex_slots.h"

// Keeps registered texture records in an array that grows under tex_lock, beside two fixed-size
// side tables that binding code reads without it. Registering an id copies its record and view,
// drops the cached entry and publishes a new serial with the address bucket; a token joins that
// serial with the bucket's current generation. A later lookup fills in the check word, which tells
// callers that the slot is already fresh for an epoch.
TexSlot *tslots;
u32 ntslots;
std::atomic<u64 *> sinfo;
std::atomic<u64 *> schk;
std::atomic<u32> reg_serial;
std::atomic<u32> tex_submit_epoch{1};

namespace {

// Ids are compared unsigned: a negative id is out of range, never an index.
bool in_range(int id) { return (u32)id < TEX_SLOT_IDS; }

// The release store pairs with the acquire in load(), so a lock-free reader that sees the pointer
// also sees the zeros.
u64 *side_table(std::atomic<u64 *> *p, const char *what) REQUIRES(tex_lock) {
  u64 *v = p->load(std::memory_order_acquire);
  if (!v) {
    v = (u64 *)calloc(TEX_SLOT_IDS, sizeof(u64));
    if (!v) rt_fatal("vk: out of memory for texture slot %s", what);
    p->store(v, std::memory_order_release);
  }
  return v;
}

void grow(u32 id) REQUIRES(tex_lock) {
  if (id < ntslots) return;
  u32 n = ntslots ? ntslots : TEX_SLOT_FIRST;
  while (n <= id) n *= 2;
  // Id 5000 takes the size from 1024 to 8192. The array may move, so a TexSlot reference taken
  // before this call is invalid after it.
  auto *grown = (TexSlot *)realloc(tslots, sizeof(TexSlot) * (size_t)n);
  if (!grown) rt_fatal("vk: out of memory for texture slots");
  memset(grown + ntslots, 0, sizeof(TexSlot) * (size_t)(n - ntslots));
  tslots = grown;
  ntslots = n;
}

u64 load(const std::atomic<u64 *> &table, int id) {
  u64 *v = table.load(std::memory_order_acquire);
  return v ? std::atomic_ref<u64>(v[id]).load(std::memory_order_relaxed) : 0;
}

}  // namespace

void vk_texture_register(int id, const tex_t *t, const view_t *v) {
  if (!in_range(id)) rt_fatal("vk: texture slot %d out of range", id);
  tex_lock_enter();
  grow((u32)id);
  u64 *info = side_table(&sinfo, "tokens");
  u64 *chk = side_table(&schk, "checks");
  // Drops the check of the previous registration: vk_texture_checked answers 0 until a lookup
  // stores a new one.
  std::atomic_ref<u64>(chk[id]).store(0, std::memory_order_relaxed);
  TexSlot &s = tslots[id];
  if (t) s.t = *t;
  else s.t = tex_t{};  // nothing to sample: the lookup answers "has no image"
  s.used = 1;
  s.ce = nullptr;
  tex_slots_gen.fetch_add(1, std::memory_order_relaxed);
  u32 serial = reg_serial.load(std::memory_order_relaxed) + 1;
  // Skipping 0 on wrap keeps a registered id's info word non-zero, which vk_texture_slot_token
  // relies on.
  if (!serial) serial = 1;
  reg_serial.store(serial, std::memory_order_relaxed);
  std::atomic_ref<u64>(info[id]).store((u64)serial << 16 | agen_idx(s.t.mem), std::memory_order_relaxed);
  s.has_view = v != nullptr;
  if (v) s.v = *v;
  else s.v = view_t{};
  tex_lock_leave();
}

void vk_texture_lock(void) { tex_lock_enter(); }

void vk_texture_unlock(void) { tex_lock_leave(); }

u64 vk_texture_slot_token(int id) {
  if (!in_range(id)) return 0;
  const u64 info = load(sinfo, id);
  if (!info) return 0;
  // Serial 3 in bucket 5 is stored as 0x30005; with that bucket's generation at 7 the token is
  // 0x300000007.
  return (info >> 16) << 32 | tex_agen[info & 0xFFFF].load(std::memory_order_relaxed);
}

int vk_texture_checked(int id, u32 epoch) {
  if (!in_range(id)) return 0;
  const u64 c = load(schk, id);
  if (!c || (u32)(c >> 32) != epoch) return 0;
  const u64 info = load(sinfo, id);
  return (u32)c == tex_agen[info & 0xFFFF].load(std::memory_order_relaxed);
}

u32 vk_texture_slots_gen(void) { return tex_slots_gen.load(std::memory_order_relaxed); }

u32 vk_texture_reg_serial(void) { return reg_serial.load(std::memory_order_relaxed); }

u32 vk_texture_epoch(void) { return tex_submit_epoch.load(std::memory_order_relaxed); }

int vk_texture_slot_format(int id, u64 *addr) {
  int fmt = 0;
  u64 mem = 0;
  tex_lock_enter();
  if (in_range(id) && (u32)id < ntslots && tslots[id].used) {
    fmt = tslots[id].t.d.format;
    if (fmt) mem = tslots[id].t.mem;
  }
  tex_lock_leave();
  if (addr) *addr = mem;
  return fmt;
}

// Leaves swz untouched when the answer is 0.
int vk_texture_slot_swz(int id, u8 swz[4]) {
  int ok = 0;
  tex_lock_enter();
  if (in_range(id) && (u32)id < ntslots && tslots[id].used) {
    const qgx_texdesc &d = tslots[id].t.d;
    swz[0] = (u8)d.swizzle_r;
    swz[1] = (u8)d.swizzle_g;
    swz[2] = (u8)d.swizzle_b;
    swz[3] = (u8)d.swizzle_a;
    ok = 1;
  }
  tex_lock_leave();
  return ok;
}

void tex_slots_free(void) {
  // reg_serial is not reset, so later registrations continue the count instead of repeating
  // earlier tokens.
  free(tslots);
  tslots = nullptr;
  ntslots = 0;
  // The token and check tables stay allocated: binding caches read them without the lock, so
  // they are zeroed in place rather than freed.
  if (u64 *v = sinfo.load(std::memory_order_acquire)) memset(v, 0, TEX_SLOT_IDS * sizeof(u64));
  if (u64 *v = schk.load(std::memory_order_acquire)) memset(v, 0, TEX_SLOT_IDS * sizeof(u64));
}

void tex_slots_test_reset(void) {
  tex_lock_enter();
  free(tslots);
  tslots = nullptr;
  ntslots = 0;
  // Unlike tex_slots_free this frees the side tables, so no thread may be reading them without the
  // lock.
  free(sinfo.exchange(nullptr));
  free(schk.exchange(nullptr));
  reg_serial.store(0);
  tex_lock_leave();
  slot_notes_reset();
  slot_submit_reset();
}
