// Takes: the uniform ranges of a submission copied on the game's thread at submit, queued in
// submit order and matched to the submission by its number when the replay records it.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/memory/mem_early.h"
#include "gfx/vk/mem/usnap/usnap_int.h"

namespace {

PlatMutex lock;
UsnapTake *head GUARDED_BY(lock);
UsnapTake *tail GUARDED_BY(lock);
int queued GUARDED_BY(lock);
std::atomic<int> take_mode{-1};  // -1 unread, 0 off, 1 on, 2 A/B
std::atomic<int> cmp_on{0};
std::atomic<int> mismatches{0};

// Scratch for collecting ranges, one per submitting thread, so it is filled without the lock. Each
// take resets only the count.
thread_local RngVec v;

// Settles the mode on first use. Threads may race here: the exchange lets one win, and a loser
// returns the winner's value, which the failed exchange left in unread. Only the winner turns the
// compare mode on and logs it. Comparing needs takes, so it raises mode 0 to 1.
int read_mode(void) {
  int m = take_mode.load(std::memory_order_acquire);
  if (m >= 0) return m;
  m = rt_knob("USNAP_AT_SUBMIT", "0");
  int cmp = 0;
  const char *c = cfg_get("KZV_USNAP_CMP");
  if (m == 0 && c && atoi(c) > 0) {
    cmp = 1;
    m = 1;
  }
  int unread = -1;
  if (!take_mode.compare_exchange_strong(unread, m, std::memory_order_acq_rel)) return unread;
  if (cmp) {
    cmp_on.store(1, std::memory_order_release);
    rt_log("vk_usnap: uniform ranges the game rewrites between its submit and the recording counted per frame "
           "(KZV_USNAP_CMP)");
  }
  return m;
}

}  // namespace

int usnap_take_mode(void) { return read_mode(); }
int usnap_cmp_on(void) {
  (void)read_mode();
  return cmp_on.load(std::memory_order_acquire);
}

void usnap_take_free(UsnapTake *t) {
  if (!t) return;
  free(t->rng);
  free(t->off);
  free(t->bytes);
  free(t);
}

void vk_usnap_take(const u64 *handles, int n, u64 submit_no) {
  const int m = read_mode();
  if (m == 0 || n <= 0 || (m == 2 && !rt_ab())) return;
  v.n = 0;
  for (int i = 0; i < n; i++)
    if (handles[i]) usnap_collect(&v, handles[i], 0);
  // usnap_take_bytes searches the ranges by bisection, so they must be in ascending order.
  usnap_sort(v.r, v.n);
  const u32 nr = usnap_merge(v.r, v.n);
  // Zeroed, so a take without ranges keeps null arrays that usnap_take_free accepts. It is queued
  // all the same.
  UsnapTake *t = (UsnapTake *)calloc(1, sizeof(UsnapTake));
  if (!t) rt_fatal("vk_usnap: out of memory (take)");
  t->submit_no = submit_no;
  t->h0 = handles[0];
  t->n = n;
  t->nrng = nr;
  u64 total = 0;
  if (nr) {
    t->rng = (Rng *)malloc(sizeof(Rng) * nr);
    t->off = (u64 *)malloc(sizeof(u64) * nr);
    if (!t->rng || !t->off) rt_fatal("vk_usnap: out of memory (take)");
    for (u32 i = 0; i < nr; i++) {
      t->rng[i] = v.r[i];
      // Ranges are packed back to back: lengths 0x100 and 0x40 get offsets 0 and 0x100, for a
      // total of 0x140.
      t->off[i] = total;
      total += v.r[i].hi - v.r[i].lo;
    }
    t->bytes = (u8 *)malloc(total);
    if (!t->bytes) rt_fatal("vk_usnap: out of memory (take of %llu bytes)", (unsigned long long)total);
    // The bytes are copied before the lock is taken, which is then held only to link the take in.
    for (u32 i = 0; i < nr; i++) mem_copy_out(t->bytes + t->off[i], t->rng[i].lo, t->rng[i].hi - t->rng[i].lo);
  }
  plat_mutex_lock(&lock);
  if (tail)
    tail->next = t;
  else
    head = t;
  tail = t;
  queued++;
  plat_mutex_unlock(&lock);
}

// Removes every take at the head numbered up to submit_no and returns the one that matches, which
// the caller then owns. With 5, 6 and 8 queued, asking for 6 frees 5, returns 6 and leaves 8.
UsnapTake *usnap_take_pop(const u64 *handles, int n, u64 submit_no) {
  UsnapTake *found = nullptr, *old = nullptr;
  plat_mutex_lock(&lock);
  // Takes of earlier submissions that never reached a begin are stale; a take of a later one
  // stays for its own submission (a held submission has none, so it must not consume one).
  while (head && head->submit_no <= submit_no) {
    UsnapTake *t = head;
    head = t->next;
    if (!head) tail = nullptr;
    queued--;
    t->next = nullptr;
    if (t->submit_no == submit_no && !found) {
      found = t;
    } else {
      // The next field is reused to chain the discarded takes, so that they are freed after the
      // lock is released. A second take with the same number ends up here too.
      t->next = old;
      old = t;
    }
  }
  plat_mutex_unlock(&lock);
  while (old) {
    UsnapTake *t = old;
    old = t->next;
    usnap_take_free(t);
  }
  // The first handle and the count must agree as well as the number. Testing n first keeps
  // handles[0] from being read for an empty submission.
  if (found && (n <= 0 || found->h0 != handles[0] || found->n != n)) {
    if (mismatches.fetch_add(1, std::memory_order_relaxed) < 3)
      rt_log("vk_usnap: a submit's copy did not match its submission: left out");
    usnap_take_free(found);
    found = nullptr;
  }
  return found;
}

// Answers only when one range holds all of [lo, hi). With ranges 0x1000-0x1100 and 0x2000-0x2040,
// a request for 0x2010-0x2020 steps back to the second and yields bytes + 0x100 + 0x10. The
// pointer lives as long as the take.
const u8 *usnap_take_bytes(const UsnapTake *t, u64 lo, u64 hi) {
  if (!t || !t->nrng) return nullptr;
  const Rng *end = t->rng + t->nrng;
  const Rng *it = std::upper_bound((const Rng *)t->rng, end, lo, [](u64 a, const Rng &r) { return a < r.lo; });
  if (it == t->rng) return nullptr;
  --it;
  if (lo < it->lo || hi > it->hi) return nullptr;
  return t->bytes + t->off[it - t->rng] + (lo - it->lo);
}

void usnap_takes_reset(void) {
  plat_mutex_lock(&lock);
  UsnapTake *t = head;
  head = tail = nullptr;
  queued = 0;
  plat_mutex_unlock(&lock);
  while (t) {
    UsnapTake *next = t->next;
    usnap_take_free(t);
    t = next;
  }
  // Back to unread, so the next call reads the settings again.
  take_mode.store(-1);
  cmp_on.store(0);
  mismatches.store(0);
}

int usnap_test_takes_queued(void) {
  plat_mutex_lock(&lock);
  const int q = queued;
  plat_mutex_unlock(&lock);
  return q;
}
