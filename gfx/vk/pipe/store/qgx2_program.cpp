// Program stage code, length and key.
#include "gfx/vk/pipe/store/qgx2_program.h"

#include <cstring>

#include "core/base/sha256.h"
#include "gfx/vk/pipe/store/gfx_shader_int.h"
#include "platform/plat_thread.h"

namespace {

u32 rd32(const u8 *p) {
  u32 v;
  memcpy(&v, p, 4);
  return v;
}
u16 rd16(const u8 *p) {
  u16 v;
  memcpy(&v, p, 2);
  return v;
}
u64 rd64(const u8 *p) {
  u64 v;
  memcpy(&v, p, 8);
  return v;
}

// The first word of a 128-byte program header.
bool header_word(u32 w) {
  u32 kind = (w >> 10) & 0xF;
  return (w & 0x3E0) == 0x80 && ((w & 0x1F) == 1 || (w & 0x1F) == 2) && kind >= 1 && kind <= 5;
}

struct PlenSlot {
  u64 addr;
  u32 size;
  u32 length;
  u64 fingerprint;
};

constexpr int PLEN_SLOTS = 4096;
PlatMutex plen_lock;
PlenSlot plen_cache[PLEN_SLOTS] GUARDED_BY(plen_lock);

u32 plen_index(const u8 *code) {
  u64 h = ((u64)(uintptr_t)code >> 4) * 0x9E3779B97F4A7C15ull;
  return (u32)(h >> 52);
}

// FNV-1a over the whole 8-byte words in [start, min(start + 64, size)).
u64 fingerprint(const u8 *code, u32 start, u32 size) {
  u64 h = 0xCBF29CE484222325ull;
  u64 end = start + 64ull < size ? start + 64ull : size;
  for (u64 at = start; at + 8 <= end; at += 8) {
    h ^= rd64(code + at);
    h *= 0x100000001B3ull;
  }
  return h;
}

bool zero_group(const u8 *p) {
  static const u8 zero[16] = {};
  return memcmp(p, zero, 16) == 0;
}

u32 scan_length(const u8 *code, u32 start, u32 size) {
  u64 len = start;
  for (;;) {
    if (len + 16 > size) return size;
    if (zero_group(code + len)) return (u32)len;
    if (len > start && rd16(code + len - 16) == 0x7918 && header_word(rd32(code + len))) return (u32)len;
    len += 16;
  }
}

}  // namespace

int qgx2_program_stage(const u8 *control, const u8 *code) {
  u16 st = rd16(control + 86);
  return st < 8 ? st : 5;
}

u32 qgx2_program_length(const u8 *control, const u8 *code) {
  u32 size = rd32(control + 68);
  // The first word is only looked at when the code has one; the length is the same either way.
  u32 start = size >= 4 && header_word(rd32(code)) ? 128 : 0;
  u64 fp = fingerprint(code, start, size);
  u32 slot = plen_index(code);
  plat_mutex_lock(&plen_lock);
  PlenSlot c = plen_cache[slot];
  plat_mutex_unlock(&plen_lock);
  if (c.addr == (u64)(uintptr_t)code && c.size == size && c.fingerprint == fp) return c.length;
  u32 len = scan_length(code, start, size);
  plat_mutex_lock(&plen_lock);
  plen_cache[slot] = PlenSlot{(u64)(uintptr_t)code, size, len, fp};
  plat_mutex_unlock(&plen_lock);
  return len;
}

void qgx2_program_key(const u8 *control, const u8 *code, u8 key[32]) {
  u32 len = qgx2_program_length(control, code);
  // Hashed in two pieces: the digest is that of the control bytes followed by the code, without
  // a copy of both.
  Sha256 h;
  sha256_init(&h);
  sha256_update(&h, control, QGX2_CONTROL_BYTES);
  sha256_update(&h, code, len);
  sha256_final(&h, key);
}

void qgx2_program_cache_reset(void) {
  plat_mutex_lock(&plen_lock);
  memset(plen_cache, 0, sizeof plen_cache);
  plat_mutex_unlock(&plen_lock);
}
