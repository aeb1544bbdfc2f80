// The node table file and the hook table of watched function addresses.
#include <cstdio>
#include <cstring>

#include "core/base/host.h"
#include "core/diag/seqwatch_int.h"

// Reads the node table from text and keeps the hash table that maps hooked function addresses to
// their kinds. The hook table uses open addressing over two parallel arrays in seqw, with address
// 0 marking a free place. Adding and finding walk the same path from hook_slot. Neither takes a
// lock, so adding must be finished before other threads search.
int seq_nodes_parse(const char *text, size_t n, u64 main_lo, u64 main_hi, SeqNode *out, int max) {
  int count = 0;
  size_t at = 0;
  while (at < n && count < max) {
    const char *p = text + at;
    const char *lf = (const char *)memchr(p, '\n', n - at);
    const size_t len = lf ? (size_t)(lf - p) : n - at;
    at += len + (lf ? 1 : 0);
    char line[256];
    if (len == 0 || p[0] == '#' || len >= sizeof line) continue;
    memcpy(line, p, len);
    line[len] = 0;
    unsigned long long unused, off;
    char name[48];
    if (sscanf(line, "%llx %llx %47s", &unused, &off, name) != 3) continue;
    // The enter, update and leave entries lie 80 to 103 bytes after the slot, all inside main.
    const u64 slot = main_lo + off;
    // The sums are tested for wrapping before the range: in a main of 0x1000 bytes, 0xF98 is the
    // last offset accepted, as 104 more bytes reach the end.
    if (off >= main_hi - main_lo || slot < main_lo || slot + 104 < slot || slot + 104 > main_hi) {
      rt_log("seq: node %s at main+%llx lies outside main: skipped", name, off);
      continue;
    }
    SeqNode &d = out[count++];
    d.slot = slot;
    memcpy(d.name, name, sizeof d.name);
  }
  return count;
}

namespace {

u32 hook_slot(u64 addr) { return (u32)((u32)((u32)addr >> 2) * 433u) % SEQ_HOOKS; }

}  // namespace

int seq_hook_add(u64 addr, signed char kind) {
  if (!addr) return 0;
  u32 s = hook_slot(addr);
  for (int i = 0; i < SEQ_HOOKS; ++i, s = (s + 1) % SEQ_HOOKS) {
    if (seqw.haddr[s] == addr) return 1;
    if (!seqw.haddr[s]) {
      seqw.haddr[s] = addr;
      seqw.hval[s] = kind;
      return 1;
    }
  }
  return 0;
}

int seq_hook_find(u64 addr) {
  u32 s = hook_slot(addr);
  for (int i = 0; i < SEQ_HOOKS; ++i, s = (s + 1) % SEQ_HOOKS) {
    if (seqw.haddr[s] == addr) return seqw.hval[s];
    // A free place ends the search because entries are not removed one by one; clearing a single
    // one would hide those stored beyond it.
    if (!seqw.haddr[s]) return 0;
  }
  return 0;
}
