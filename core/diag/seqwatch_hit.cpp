// The watch's part of the function-entry hook: on any guest thread, concurrently. Only guest
// memory that is committed and readable is looked at through x0.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/base/host.h"
#include "core/diag/seqwatch.h"
#include "core/diag/seqwatch_int.h"
#include "platform/plat_vm.h"

namespace {

using ull = unsigned long long;

// Sorts a hooked function entry by the kind its address has in the hook table and turns it into a
// log line or a node state change. seq_hit is the way in: it sends focus calls to the name search,
// watched functions to a limited object log, and the remaining kinds to the node lookup, which may
// end in seq_set_active. Threads share seqw; its node and function arrays are read here without a
// lock, so they must be filled before the hook runs.
bool name_char(u8 c) { return isalnum(c) || c == '_' || c == '/'; }

// Reads up to n bytes at a, stopping before the first page that cannot be read; the count.
size_t read_some(u64 a, u8 *out, size_t n) {
  size_t got = 0;
  while (got < n) {
    // Reads end at page borders, so an unreadable page costs nothing before it: from 0x1FF0 the
    // first read takes 16 bytes, up to 0x2000.
    const u64 page_end = ((a + got) | 4095) + 1;
    size_t take = (size_t)(page_end - (a + got));
    if (take > n - got) take = n - got;
    if (!plat_mem_read(a + got, out + got, take)) break;
    got += take;
  }
  return got;
}

void focus(u64 x0) {
  u8 data[4096];
  const size_t n = read_some(x0, data, sizeof data);
  char name[96];
  seq_focus_name(data, n, name, sizeof name);
  rt_log("ui: focus %s frame %llu", name, (ull)seqw.frame.load(std::memory_order_relaxed));
}

void watched_fn(u64 addr, u64 lr, u64 x0) {
  SeqFnWatch *w = nullptr;
  for (int i = 0; i < seqw.nfnw; ++i)
    if (seqw.fnw[i].addr == addr) w = &seqw.fnw[i];
  // The exchange keeps repeated calls with one object silent; two objects taking turns use up a
  // line at every call.
  if (!w || w->obj.exchange(x0, std::memory_order_relaxed) == x0) return;
  if (w->lines.load(std::memory_order_relaxed) >= 65) return;
  const int line = w->lines.fetch_add(1, std::memory_order_relaxed) + 1;
  // Threads that passed the check above together can still count past 65, so the number drawn
  // decides, and a single thread gets the closing line.
  if (line > 65) return;
  u64 vt = 0;
  if (!plat_mem_read(x0, &vt, sizeof vt)) vt = 0;
  const u64 base = seqw.env.main_lo;
  rt_log("fn: main+%llx obj %#llx vt main+%llx from main+%llx frame %llu%s", (ull)(addr - base), (ull)x0,
         (ull)(vt - base), (ull)(lr - base), (ull)seqw.frame.load(std::memory_order_relaxed),
         line == 65 ? " (no more lines for it)" : "");
}

// The node whose class's virtual table starts at vt, learning the distance to the slot the
// first time; -1 when none.
int node_of(u64 vt) {
  i64 off = seqw.name_off.load(std::memory_order_acquire);
  if (off < 0) {
    for (int k = 0; k < seqw.nnodes; ++k)
      if (seqw.nodes[k].slot >= vt && seqw.nodes[k].slot - vt < 512) {
        i64 want = -1;
        // The first distance stored serves all nodes, and a thread that loses the race reloads it
        // below. With a slot at main+0x1050, vt main+0x1000 gives 0x50; vt main+0x2000 then needs
        // a slot at main+0x2050.
        seqw.name_off.compare_exchange_strong(want, (i64)(seqw.nodes[k].slot - vt), std::memory_order_acq_rel);
        break;
      }
    off = seqw.name_off.load(std::memory_order_acquire);
    if (off < 0) return -1;
  }
  for (int k = 0; k < seqw.nnodes; ++k)
    if (seqw.nodes[k].slot == vt + (u64)off) return k;
  return -1;
}

void node_event(int kind, u64 x0) {
  u64 vt;
  if (!plat_mem_read(x0, &vt, sizeof vt)) return;
  if (vt & 7 || vt < seqw.env.main_lo || vt - seqw.env.main_lo >= SEQ_MAIN_SPAN) return;
  const int k = node_of(vt);
  if (k < 0) return;
  const u64 frame = seqw.frame.load(std::memory_order_relaxed);
  const bool on = kind != SEQ_LEAVE;
  if (on) seqw.last_update[k].store(frame, std::memory_order_relaxed);
  // Repeated updates of an active node stop here; an update of an inactive one counts as its
  // entry.
  if ((seqw.active[k].load(std::memory_order_relaxed) != 0) != on)
    seq_set_active(k, on, frame, kind == SEQ_UPDATE ? " (update)" : "");
}

}  // namespace

void seq_focus_name(const u8 *data, size_t n, char *out, size_t cap) {
  size_t best = 0, best_len = 0;
  int best_rank = 0;  // 2: "/" and "_", 1: "_"
  for (size_t i = 0; i < n;) {
    if (!name_char(data[i])) {
      ++i;
      continue;
    }
    size_t e = i;
    bool slash = false, under = false;
    for (; e < n && name_char(data[e]); ++e) slash |= data[e] == '/', under |= data[e] == '_';
    const int rank = slash && under ? 2 : under ? 1 : 0;
    // The strict comparison keeps the first run of a rank: in "abcd", "ui_ok", "menu/btn_a" the
    // first has rank 0, the second is kept, and the third replaces it and ends the search.
    if (e - i > 3 && rank > best_rank) best = i, best_len = e - i, best_rank = rank;
    if (best_rank == 2) break;
    i = e;
  }
  if (!best_rank) {
    snprintf(out, cap, "?");
    return;
  }
  if (best_len > 95) best_len = 95;
  snprintf(out, cap, "%.*s", (int)best_len, (const char *)data + best);
}

void seq_hit(u64 addr, u64 lr, u64 x0) {
  if (!seqw.seq_on.load(std::memory_order_relaxed)) return;
  const int kind = seq_hook_find(addr);
  if (!kind || x0 < 4096) return;
  if (kind == SEQ_FOCUS) return focus(x0);
  if (kind == SEQ_FN) return watched_fn(addr, lr, x0);
  node_event(kind, x0);
}
