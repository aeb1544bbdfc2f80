// KZV_UNLOCK_ALL: owns every driver, vehicle and sticker in the game's account save, opens the
// bonus cup and mirror mode. The save's layout is recognised by its key table; anything it does
// not know is left untouched, because a wrong write would damage a player's save.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/base/host.h"
#include "core/hack/hack.h"
#include "core/hack/hack_int.h"

namespace {

constexpr u32 kMagic = 0x01020304;
constexpr u64 kTableStart = 32;  // first key entry {hash, value}
constexpr u64 kMinSize = 40;
constexpr u32 kCupMin = 16;
constexpr u32 kBonusCup = 15;  // element of the cup array
constexpr u32 kFlagMin = 16;
constexpr u32 kMirrorBit = 0x8000;

// The game's item hashes and the category arrays' fixed offsets in the key-less save are data of
// the game that this build does not carry; without them no item is added, and a key-less save
// cannot be placed at all. Never fill in guessed ids: they would be written into the save.
const UnlockTable kBuiltin = {
    {
        {"drivers", nullptr, 0, {0x44850554, 0}, {0xED0C72BF, 0}, {0xCE4D2DD9, 0}, 1000, 3},
        {"vehicles", nullptr, 0, {0x1E849D5C, 0}, {0xF39B8041, 0}, {0, 0}, 1000, 3},
        {"stickers", nullptr, 0, {0xB8A3BA35, 0}, {0xE85996AD, 0}, {0, 0}, 5000, 1},
    },
    62892,
    1832,
};

std::atomic<const UnlockTable *> installed{nullptr};

u32 rd(const u8 *p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }
void wr(u8 *p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = (u8)(v >> (8 * i));
}

struct Save {
  u8 *b;
  u64 n;
  u64 table_end;  // 0 when the file has no usable key table
};

// An array found in the save: its elements and their number.
struct Array {
  u8 *at = nullptr;
  u32 count = 0;
  u32 get(u32 i) const { return rd(at + 4ull * i); }
  void set(u32 i, u32 v) const { wr(at + 4ull * i, v); }
};

// The key entry of hash, or NULL.
u8 *find(const Save &s, u32 hash) {
  for (u64 off = kTableStart; off + 8 <= s.table_end; off += 8)
    if (rd(s.b + off) == hash) return s.b + off;
  return nullptr;
}

// The array of a key (or its fixed offset in the key-less save); it must be aligned and lie
// wholly inside the file.
bool locate(const Save &s, UnlockKey key, Array *out) {
  u64 off;
  if (const u8 *e = find(s, key.hash)) off = rd(e + 4);
  else if (s.n == UNLOCK_KEYLESS_SIZE && key.fallback) off = key.fallback;
  else return false;
  if (off % 4 || off + 4 > s.n) return false;
  u32 count = rd(s.b + off);
  if (off + 4 + 4ull * count > s.n) return false;
  out->at = s.b + off + 4;
  out->count = count;
  return true;
}

struct Located {
  Array list, state, mask;
};

bool contains(const Array &a, u32 id) {
  for (u32 i = 0; i < a.count; ++i)
    if (a.get(i) == id) return true;
  return false;
}

// Adds the category's missing ids into the free places (zeros) of its list; the number added.
// Every free place is used, wherever it lies, and an id already owned anywhere in the list is
// never added twice, so no owned item is overwritten even in a list with gaps.
int add_items(const UnlockCategory &c, const Located &l) {
  int added = 0;
  u32 place = 0;
  for (size_t k = 0; k < c.n; ++k) {
    while (place < l.list.count && l.list.get(place) != 0) ++place;
    if (place >= l.list.count) break;
    u32 id = c.ids[k];
    if (id == 0 || contains(l.list, id)) continue;
    l.list.set(place, id);
    l.state.set(place, c.new_state);
    if (c.mask.hash) l.mask.set(place / 32, l.mask.get(place / 32) | 1u << (place % 32));
    ++added;
    ++place;
  }
  return added;
}

}  // namespace

void unlock_set_table(const UnlockTable *table) { installed.store(table, std::memory_order_release); }

const UnlockTable *unlock_builtin_table(void) { return &kBuiltin; }

int unlock_save(u8 *bytes, size_t n) {
  const UnlockTable *t = installed.load(std::memory_order_acquire);
  if (!t) t = &kBuiltin;
  Save s{bytes, n, 0};
  Array cup;
  Located cats[UNLOCK_CATEGORIES];
  bool known = bytes && n >= kMinSize;
  if (known && rd(bytes) == kMagic) {
    u64 end = rd(bytes + 8);
    if (end >= kMinSize && end <= n && end % 8 == 0) s.table_end = end;
  }
  known = known && locate(s, {UNLOCK_KEY_CUP, t->cup_fallback}, &cup) && cup.count >= kCupMin;
  for (int i = 0; known && i < UNLOCK_CATEGORIES; ++i) {
    const UnlockCategory &c = t->cats[i];
    Located &l = cats[i];
    known = locate(s, c.list, &l.list) && l.list.count == c.cap && locate(s, c.state, &l.state) &&
            l.state.count == c.cap &&
            (!c.mask.hash || (locate(s, c.mask, &l.mask) && l.mask.count == c.cap));
  }
  if (!known) {
    rt_log("unlock: account.sav (%llu bytes) is not a layout this knows: left as it is",
           (unsigned long long)n);
    return 0;
  }

  int changes = 0;
  char summary[256] = "";
  size_t used = 0, ids = 0;
  for (int i = 0; i < UNLOCK_CATEGORIES; ++i) {
    const UnlockCategory &c = t->cats[i];
    int added = add_items(c, cats[i]);
    changes += added;
    ids += c.n;
    int w = snprintf(summary + used, sizeof summary - used, "%s%s +%d", i ? "," : "", c.name, added);
    if (w > 0) used = used + (size_t)w < sizeof summary ? used + (size_t)w : sizeof summary - 1;
  }
  if (cup.get(kBonusCup) == 0) {
    cup.set(kBonusCup, 2);
    ++changes;
  }
  Array flags;
  if (locate(s, {UNLOCK_KEY_FLAGS, t->flag_fallback}, &flags) && flags.count >= kFlagMin &&
      !(flags.get(0) & kMirrorBit)) {
    flags.set(0, flags.get(0) | kMirrorBit);
    ++changes;
  }
  const char *mirror = "not in this save";
  if (u8 *e = find(s, UNLOCK_KEY_MIRROR)) {
    if (rd(e + 4) == 0) {
      wr(e + 4, 1);
      ++changes;
    }
    mirror = "open";
  }
  if (ids == 0)
    rt_log("unlock: the game's item lists are not in this build, so no item is added; bonus cup "
           "open; mirror %s (KZV_UNLOCK_ALL)",
           mirror);
  else
    rt_log("unlock: %s; bonus cup open; mirror %s (KZV_UNLOCK_ALL)", summary, mirror);
  return changes;
}
