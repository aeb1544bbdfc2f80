// The write-back merge on any bytes: the byte-wise and the run-wise merge-back must write the
// same guest bytes and report the same counts, with and without CPU wins, and merge-in must do
// to every byte what the per-byte rule says.
// Input: two header bytes (bits 0-11 the page offset of the range, bits 12-13 the number of
// merge-in bases), then three arrays of equal length: base, shadow, guest.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gfx/vk/mem/pool/vk_pool_int.h"
#include "gfx/vk/mem/shadow/vk_merge_int.h"

namespace {

constexpr u64 kPage = 4096;

u8 *block(u64 n) { return static_cast<u8 *>(aligned_alloc(kPage, (n + kPage - 1) / kPage * kPage + kPage)); }

void check_back(u64 off, u64 n, const u8 *base, const u8 *s, const u8 *guest, int cw) {
  u8 *a = block(off + n), *b = block(off + n);
  if (!a || !b) abort();
  memcpy(a + off, guest, n);
  memcpy(b + off, guest, n);
  MergeStat sa, sb;
  u64 ca = merge_back_bytes((u64)(a + off), n, s, base, nullptr, cw, &sa);
  u64 cb = merge_back_runs((u64)(b + off), n, s, base, nullptr, cw, &sb);
  if (ca != cb || sa.gpu != sb.gpu || sa.lo != sb.lo || sa.hi != sb.hi || ca != sa.copied) abort();
  if (memcmp(a + off, b + off, n) != 0) abort();
  for (u64 i = 0; i < n; ++i) {
    u8 want = s[i] != base[i] && (!cw || guest[i] == base[i]) ? s[i] : guest[i];
    if (a[off + i] != want) abort();
  }
  free(a);
  free(b);
}

// Merge-in of the guest bytes into the shadow against up to three bases made from the inputs.
void check_in(u64 off, u64 n, int nb, const u8 *base, const u8 *s, const u8 *guest, int cw) {
  merge_set_cpu_wins(cw);
  const u64 lo = 0x100000 + off;
  std::vector<u8> shadow(s, s + n);
  std::vector<std::vector<u8>> bases(nb, std::vector<u8>(base, base + n));
  for (int k = 1; k < nb; ++k)
    for (u64 i = (u64)k; i < n; i += 5) bases[k][i] = guest[i];
  PoolRec r{};
  r.lo = r.import_lo = lo;
  r.import_hi = lo + n;
  r.smap = shadow.data();
  std::vector<u8 *> bp;
  std::vector<u64> blo;
  for (auto &b : bases) {
    bp.push_back(b.data());
    blo.push_back(lo);
  }
  std::vector<std::vector<u8>> bases0 = bases;
  u64 taken = merge_in(&r, lo, lo + n, bp.data(), blo.data(), nb, guest);
  u64 want_taken = 0;
  for (u64 i = 0; i < n; ++i) {
    u8 m = guest[i], o = s[i];
    bool take = m != o;
    if (take && nb) {
      bool gpu = false, cpu = true;
      for (int k = 0; k < nb; ++k) {
        gpu |= bases0[k][i] != o;
        cpu &= bases0[k][i] != m;
      }
      take = !gpu || (cpu && cw);
    }
    if (shadow[i] != (take ? m : o)) abort();
    for (int k = 0; k < nb; ++k)
      if (bases[k][i] != (take ? m : bases0[k][i])) abort();
    want_taken += take;
  }
  if (taken != want_taken) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  if (size < 5) return 0;
  u32 h = data[0] | (u32)data[1] << 8;
  u64 off = h & (kPage - 1);
  int nb = (int)(h >> 12 & 3);
  u64 n = (size - 2) / 3;
  const u8 *base = data + 2, *s = base + n, *guest = s + n;
  for (int cw = 0; cw < 2; ++cw) {
    check_back(off, n, base, s, guest, cw);
    check_in(off, n, nb, base, s, guest, cw);
  }
  return 0;
}
