// The walk over the game's graphics parameter archive in memory: find the parameter document in
// the VBDL archive, then rewrite its resolution and detail-distance values in place. The bytes
// come from the game folder or a mod, so every offset is checked against the buffer before use.
#include <cstdio>
#include <cstring>

#include "sdk/fs/romfs_int.h"
#include "core/base/bytes.h"

namespace {

constexpr int kMaxDepth = 5;
constexpr u8 kDict = 0xC1, kInt = 0xD1, kFloat = 0xD2, kUint = 0xD3;



struct Doc {
  u8 *d;
  u64 n;
  u64 keys_off;
  u32 nkeys;
  u32 lines_3d;
  u32 lines;
  float lod;
  // Entries still to visit. A document is a tree, so each 8-byte entry is seen once; a crafted
  // one whose dictionaries point back at each other would otherwise cost entries^depth steps.
  u64 budget;
};

// The text of key k: its offset must lie in the document and its NUL before the end.
const char *key_text(const Doc &D, u32 k) {
  u64 slot = D.keys_off + 4 + 4ull * k;
  if (slot + 4 > D.n) return nullptr;
  u64 off = D.keys_off + rd32(D.d + slot);
  if (off >= D.n || !memchr(D.d + off, 0, (size_t)(D.n - off))) return nullptr;
  return reinterpret_cast<const char *>(D.d + off);
}

int patch_dict(Doc &D, u64 node, const char *prefix, int depth) {
  if (depth >= kMaxDepth || node >= D.n || D.n - node < 4) return 0;
  u32 head = rd32(D.d + node);
  u32 count = head >> 8;
  if ((head & 0xFF) != kDict || count == 0) return 0;
  int changed = 0;
  for (u32 j = 0; j < count; ++j) {
    u64 e = node + 4 + 8ull * j;
    if (e + 8 > D.n || D.budget == 0) break;
    --D.budget;
    u32 w = rd32(D.d + e);
    u32 key = w & 0xFFFFFF;
    u8 type = (u8)(w >> 24);
    if (key >= D.nkeys) continue;
    const char *text = key_text(D, key);
    if (!text) continue;
    char full[160];
    snprintf(full, sizeof full, "%s%s", prefix, text);
    if (type == kDict) {
      char sub[162];
      snprintf(sub, sizeof sub, "%s.", full);
      changed += patch_dict(D, rd32(D.d + e + 4), sub, depth + 1);
    } else if (type == kFloat) {
      if (D.lod > 0 && strcmp(full, "LODDistanceRatio") == 0) {
        memcpy(D.d + e + 4, &D.lod, 4);
        ++changed;
      }
    } else if (type == kInt || type == kUint) {
      u32 v;
      if (strstr(full, "For3D")) {
        v = D.lines_3d;
      } else if (strstr(full, "Screen")) {
        v = D.lines;
      } else {
        continue;
      }
      if (v == 0) continue;
      memcpy(D.d + e + 4, &v, 4);
      ++changed;
    }
  }
  return changed;
}

}  // namespace

int romfs_res_patch_doc(u8 *doc, size_t n, u32 lines_3d, int lines, float lod) {
  if (!doc || n <= 16 || doc[0] != 0x59 || doc[1] != 0x42) return 0;
  Doc D = {};
  D.d = doc;
  D.n = n;
  D.keys_off = rd32(doc + 4);
  if (D.keys_off < n && n - D.keys_off >= 4) D.nkeys = rd32(doc + D.keys_off) >> 8;
  D.lines_3d = lines_3d;
  D.lines = lines > 0 ? (u32)lines : 0;
  D.lod = lod;
  D.budget = 4 * (n / 8) + 16;
  return patch_dict(D, rd32(doc + 12), "", 0);
}

int romfs_res_patch(u8 *a, size_t n, u32 lines_3d, int lines, float lod) {
  if (!a || n <= 31 || memcmp(a, "VBDL", 4) != 0) return 0;
  u64 h = rd16(a + 4);
  u64 data = rd32(a + 12);
  if (h + 8 > n) return 0;
  u32 count = rd16(a + h + 6);
  if (count == 0) return 0;
  u64 names = h + 20 + 16ull * count;
  const size_t want = sizeof ROMFS_RES_DOC;  // with its NUL
  for (u32 i = 0; i < count; ++i) {
    u64 node = h + 12 + 16ull * i;
    if (node + 16 > n) break;
    u64 name = names + 4ull * (rd32(a + node + 4) & 0xFFFFFF);
    u64 begin = rd32(a + node + 8), end = rd32(a + node + 12);
    if (name >= n || data + end > n) continue;
    if (n - name < want || memcmp(a + name, ROMFS_RES_DOC, want) != 0) continue;
    if (data + begin >= n || end < begin || end - begin <= 16) return 0;
    return romfs_res_patch_doc(a + data + begin, (size_t)(end - begin), lines_3d, lines, lod);
  }
  return 0;
}
