// The profile files ("kzv-prof 1"): text an outside tool resolves against the module list.
#include <algorithm>
#include <cstdarg>
#include <vector>

#include "core/diag/prof_sampler_int.h"
#include "platform/plat_sample.h"

// Turns the profiler's tables and rings into the text of a profile. Both kinds of file build up
// one ProfText through put and share the header, the module lines and the address lists.
// prof_file_main ranks the counted addresses and stacks of the whole run, while prof_file_slow
// picks the timed samples and stalls that fall in one window. Neither writes to disk; the caller
// does that with the finished string.
void ProfText::put(const char *fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the length without the terminator, so 511 characters still fit and 512 take
  // the path below.
  if ((size_t)n < sizeof buf) {
    s.append(buf, (size_t)n);
    return;
  }
  // One byte more than the text, for the terminator, which the append then leaves out.
  std::string big((size_t)n + 1, '\0');
  // The first vsnprintf used up the argument list, so it has to be started again.
  va_start(ap, fmt);
  vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  s.append(big.data(), (size_t)n);
}

namespace {

void head(ProfText *f, u64 base) {
  f->put("kzv-prof 1\nbase %llx\nperiod_us 1000\n", (unsigned long long)base);
}

void addresses(ProfText *f, const u64 *rip, u32 depth) {
  for (u32 i = 0; i < depth && i < PROF_DEPTH; ++i) f->put(" %llx", (unsigned long long)rip[i]);
  f->put("\n");
}

struct ModuleLines {
  ProfText *f;
  int n;
};

void module_line(const PlatModule *m, void *ud) {
  ModuleLines *w = static_cast<ModuleLines *>(ud);
  // The callback cannot end the listing, so modules past 1024 are merely ignored.
  if (w->n >= 1024) return;
  ++w->n;
  w->f->put("module %llx %lx %s\n", (unsigned long long)m->base, (unsigned long)m->size, m->path);
}

// The kept entries of a ring of count entries ever put in, oldest first, as indices.
template <class Fn>
void each_kept(u64 count, u64 size, Fn fn) {
  // Entry i lives in slot i % size. With 70000 entries in a ring of 32768, the oldest kept is
  // 37232, in slot 4464; a ring not yet full starts at 0.
  const u64 first = count > size ? count - size : 0;
  for (u64 i = first; i < count; ++i) fn(i % size);
}

double ms(u64 ns) { return (double)ns / 1e6; }

}  // namespace

void prof_file_modules(ProfText *f) {
  ModuleLines w{f, 0};
  plat_modules(module_line, &w);
}

void prof_file_main(ProfText *f, u64 base, const ProfTables *t, const ProfThreadRow *threads, int n_threads,
                    int *distinct) {
  head(f, base);
  f->put("samples %llu\ndropped %llu\n", (unsigned long long)t->total, (unsigned long long)t->dropped);
  for (int i = 0; i < n_threads; ++i)
    f->put("thread %lu %llu %llu\n", (unsigned long)threads[i].tid, (unsigned long long)threads[i].n,
            (unsigned long long)threads[i].in_exe);
  prof_file_modules(f);

  // Most frequent first; equal counts by key, so that one table always gives one file.
  std::vector<const ProfRip *> rips;
  for (const ProfRip &r : t->rips)
    if (r.rip) rips.push_back(&r);
  std::sort(rips.begin(), rips.end(), [](const ProfRip *a, const ProfRip *b) {
    return a->n != b->n ? a->n > b->n : a->rip < b->rip;
  });
  // Counted before the cap below, so it can exceed the number of rip lines.
  if (distinct) *distinct = (int)rips.size();
  // The key is split again here: 0x0200000140001000 prints as address 140001000 and role 2.
  for (size_t i = 0; i < rips.size() && i < 4000; ++i)
    f->put("rip %llx %llu %u\n", (unsigned long long)(rips[i]->rip & 0x00FFFFFFFFFFFFFFull),
            (unsigned long long)rips[i]->n, (unsigned)(rips[i]->rip >> 56));

  std::vector<const ProfStack *> stacks;
  for (const ProfStack &s : t->stacks)
    if (s.hash) stacks.push_back(&s);
  // The hash breaks ties, which keeps the order independent of the slots the stacks landed in.
  std::sort(stacks.begin(), stacks.end(), [](const ProfStack *a, const ProfStack *b) {
    return a->n != b->n ? a->n > b->n : a->hash < b->hash;
  });
  for (size_t i = 0; i < stacks.size() && i < 6000; ++i) {
    f->put("stack %llu", (unsigned long long)stacks[i]->n);
    addresses(f, stacks[i]->rip, stacks[i]->depth);
  }
  if (t->stacks_dropped) f->put("stacks_dropped %llu\n", (unsigned long long)t->stacks_dropped);
}

void prof_file_slow(ProfText *f, u64 base, const ProfSlowIn *in) {
  head(f, base);
  f->put("frame %llu interval_ms %.1f\n", (unsigned long long)in->frame, ms(in->interval_ns));
  f->put("main %u render %u replay %u\n", in->main_tid, in->render_tid, in->replay_tid);
  prof_file_modules(f);
  // Both ends of the window count as inside.
  auto inside = [&](u64 t) { return t >= in->lo && t <= in->hi; };
  each_kept(in->ring_n, PROF_RING, [&](u64 i) {
    const ProfSample &s = in->ring[i];
    if (!inside(s.t)) return;
    f->put("stack 1");
    addresses(f, s.rip, s.depth);
  });
  // The same samples go out a second time, now with thread id and milliseconds since the window
  // began; the first pass gave each as a plain stack with count 1.
  each_kept(in->ring_n, PROF_RING, [&](u64 i) {
    const ProfSample &s = in->ring[i];
    if (!inside(s.t)) return;
    f->put("tstack %lu %.1f", (unsigned long)s.tid, ms(s.t - in->lo));
    addresses(f, s.rip, s.depth);
  });
  each_kept(in->stall_n, PROF_STALLS, [&](u64 i) {
    const ProfStall &st = in->stalls[i];
    // A stall counts when its stop reaches into the window and it began before the window ended.
    if (st.s.t + st.stop_ns < in->lo || st.s.t > in->hi) return;
    // The times are unsigned, so the smaller is subtracted from the larger and the sign added
    // after. For a window from 1000 ms, a stall at 990 ms that took 15 ms is kept and printed at
    // -10.0.
    const double at = st.s.t >= in->lo ? ms(st.s.t - in->lo) : -ms(in->lo - st.s.t);
    f->put("tstall %lu %.1f %.1f", (unsigned long)st.s.tid, at, ms(st.stop_ns));
    addresses(f, st.s.rip, st.s.depth);
  });
}
