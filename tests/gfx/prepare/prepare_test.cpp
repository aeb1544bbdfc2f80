// Submission preparation: stamping, sharing and cloning of recording copies, what the walk reads
// at submit (deferred binds, indirect arguments, timestamp reports), the per-submit results and
// the written ranges.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_hooks.h"
#include "gfx/qgx/api/qgx_pool.h"
#include "gfx/qgx/api/qgx_submit.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/host/gfx_int.h"
#include "tests/gfx/cmd/cmd_helpers.h"
#include "tests/gfx/ops/ops_stream.h"

namespace {

// The submit number up to which the back end counts as done. replayed_fixed() reports it through
// gfx_set_replayed_submits, so a test decides itself whether a copy's used_at still lies in
// flight, with no renderer running.
u64 replayed_value;
u64 replayed_fixed(void) { return replayed_value; }

// Each test starts on the "null" back end with report mode 0 and with every earlier submit
// replayed. Submits made by the test itself then stay in flight until it calls all_replayed().
// What is changed here is process-wide state, so TearDown has to undo the hooks, the tick source,
// the watch and the setting for the tests that follow.
class Prepare : public CmdTest {
 protected:
  // Read when the fixture is constructed, before SetUp overwrites the setting, so TearDown can put
  // the old value back.
  const char *gpu = rt_config()->gpu;
  void SetUp() override {
    CmdTest::SetUp();
    rt_config()->gpu = "null";
    gfx_backend_forget();
    // Mode 0 leaves timestamp reports to the back end, so a test may record reports with made-up
    // addresses without preparation writing to them.
    qgx_prep_reset(0);
    gfx_set_replayed_submits(replayed_fixed);
    replayed_value = qgx_submit_count();
  }
  void TearDown() override {
    gfx_set_replayed_submits(nullptr);
    qgx_prep_set_ticks(nullptr);
    qgx_prep_set_early_watch(-1);
    // -1 leaves the report mode undecided, and the next query takes it from the environment again.
    qgx_prep_reset(-1);
    qgx_hooks_install();
    rt_config()->gpu = gpu;
    gfx_backend_forget();
    CmdTest::TearDown();
  }
  // Every earlier submit counts as replayed / none from now on does.
  static void all_replayed() { replayed_value = qgx_submit_count(); }
};

// A recording with one deferred texture bind of the n handles at src.
u64 record_deferred_bind(CmdBuf &b, const u64 *src, int n) {
  b.begin();
  // The record has a variable length: the fixed part up to h, then 8 bytes for each handle, so 3
  // handles add 24 bytes.
  p_bind_handles *p = (p_bind_handles *)cmd_rec(&b.rec, OP_BIND_TEX, offsetof(p_bind_handles, h) + 8 * (size_t)n);
  p->stage = 4;
  p->first = 2;
  p->n = n;
  // Only the address is kept here, and preparation reads the array again through it. The array
  // must therefore outlive the recording, which is why the callers pass static ones.
  p->src = (u64)(uintptr_t)src;
  // The handles as they are at recording time. A later submit compares the array with these to
  // tell whether the bind has changed.
  memcpy(p->h, src, 8 * (size_t)n);
  return b.end();
}
// A handle is the address of the recording copy. The 16 bytes skipped are the BEGIN record (8) and
// the header of the record after it (8), so this works only when the bind is the first thing
// recorded.
const p_bind_handles *bind_of(u64 handle) { return (const p_bind_handles *)((const u8 *)handle + 16); }

// The event counter has to reach all 65 signals, while the value list is compared only for its
// QGX_SUB_EVENTS_MAX entries, in recording order. words must have at least that many elements.
TEST_F(Prepare, SyncStampsEveryCopyAndCountsTheSubmit) {
  CmdBuf b;
  static u32 words[65];
  b.begin();
  for (u32 &w : words) {
    p_signal_event *s = (p_signal_event *)cmd_rec(&b.rec, OP_SIGNAL_EVENT, sizeof(p_signal_event));
    s->val = &w;
  }
  for (int i = 0; i < 2; i++) cmd_rec(&b.rec, OP_WAIT_EVENT, sizeof(p_wait_event));
  // Type 1 (samples passed) has a counter of its own; types 0 and 5 both land in qgx_sub_reports,
  // hence 1 and 2 below.
  for (u64 type : {1, 0, 5}) ((p_report_counter *)cmd_rec(&b.rec, OP_REPORT_COUNTER, sizeof(p_report_counter)))->type = type;
  const u64 h = b.end();
  const u64 before = qgx_submit_count();
  qgx_prep_sync(&h, 1);
  EXPECT_EQ(qgx_submit_count(), before + 1);
  // The copy carries the number of the submit that uses it, that is, the count after it was
  // raised.
  EXPECT_EQ(qgx_copy_prefix(h)->used_at, before + 1);
  EXPECT_EQ(qgx_sub_events, 65u);
  EXPECT_EQ(qgx_sub_waits, 2u);
  EXPECT_EQ(qgx_sub_sp_reports, 1u);
  EXPECT_EQ(qgx_sub_reports, 2u);
  for (int i = 0; i < QGX_SUB_EVENTS_MAX; i++) EXPECT_EQ(qgx_sub_event_val[i], (u64)(uintptr_t)&words[i]) << i;
  // The next preparation starts from zero.
  CmdBuf e;
  e.begin();
  const u64 empty = e.end();
  qgx_prep_sync(&empty, 1);
  EXPECT_EQ(qgx_sub_events + qgx_sub_waits + qgx_sub_reports + qgx_sub_sp_reports, 0u);
  EXPECT_EQ(qgx_sub_event_val[0], 0u);
}

TEST_F(Prepare, OneRecordingTwiceInOneSubmitIsShared) {
  CmdBuf b;
  static u64 arr[2] = {1, 2};
  const u64 h = record_deferred_bind(b, arr, 2);
  // An earlier submit used it and is not replayed: the first occurrence is a clone ...
  qgx_prep_sync(&h, 1);
  // The array has not changed since recording, yet both entries are cloned: a copy with deferred
  // binds is not reused while an earlier submit may still read it. Each occurrence gets its own
  // clone.
  const u64 two[2] = {h, h};
  u64 out[2];
  qgx_prep_async(two, out, 2);
  EXPECT_NE(out[0], h);
  EXPECT_NE(out[1], h);
  EXPECT_NE(out[0], out[1]);
  // ... but once every earlier use is replayed, both occurrences share the copy.
  all_replayed();
  // The first occurrence stamps h with the new submit number, which is above replayed_value. The
  // second must still get h, because a use by the same submit does not count as an earlier one.
  qgx_prep_async(two, out, 2);
  EXPECT_EQ(out[0], h);
  EXPECT_EQ(out[1], h);
  EXPECT_EQ(qgx_copy_prefix(h)->used_at, qgx_submit_count());
  // Both clones come from the first list of two; the shared submit adds none.
  EXPECT_EQ(qgx_prep_stats().n_clones, 2u);
}

TEST_F(Prepare, ChangedDeferredBindInFlightGetsAClone) {
  CmdBuf b;
  static u64 arr[3] = {0x11, 0x12, 0x13};
  const u64 h = record_deferred_bind(b, arr, 3);
  u64 out;
  qgx_prep_async(&h, &out, 1);
  EXPECT_EQ(out, h);
  // The copy remembers what the walk found: 0 is not yet examined, 1 is nothing deferred, 2 is
  // deferred content that every submit has to read again.
  EXPECT_EQ(qgx_copy_prefix(h)->deferred, 2u);
  // The count is per bind record, not per handle: one read for the three handles.
  EXPECT_EQ(qgx_prep_stats().def_reads, 1u);
  EXPECT_EQ(qgx_prep_stats().def_changed, 0u);

  // The next frame, before the first submit is replayed: the game changed its array.
  arr[0] = 0x21;
  arr[2] = 0x23;
  qgx_prep_async(&h, &out, 1);
  // The checks below read the prefix of the clone, so there is no point in going on when h itself
  // came back.
  ASSERT_NE(out, h);
  const copy_prefix *c = qgx_copy_prefix(out);
  // A clone has no magic and is not a live handle, so it cannot be mistaken for a recording the
  // game made. It exists for this one submit, whose number it carries.
  EXPECT_EQ(c->magic, 0u);
  EXPECT_EQ(c->used_at, qgx_submit_count());
  EXPECT_EQ(c->bytes, qgx_handle_bytes(h));
  EXPECT_EQ(qgx_handle_live(out), 0);
  // Elements 0 and 2 were changed after the first submit. The clone holds the new array, and h
  // must keep the old one because the first submit has not been replayed.
  const u64 clone_h[3] = {0x21, 0x12, 0x23}, first_h[3] = {0x11, 0x12, 0x13};
  EXPECT_EQ(memcmp(bind_of(out)->h, clone_h, sizeof clone_h), 0);
  EXPECT_EQ(memcmp(bind_of(h)->h, first_h, sizeof first_h), 0);  // what the first submit read
  const QgxPrepStats s = qgx_prep_stats();
  EXPECT_EQ(s.n_clones, 1u);
  EXPECT_EQ(s.def_reads, 2u);
  // Two of the three handles differ, but they belong to one bind and count once.
  EXPECT_EQ(s.def_changed, 1u);
  // The clone waits on the zombie list until its submit has been replayed.
  EXPECT_EQ(qgx_cmd_copy_stats().nzombies, 1u);
  // The clone is freed by the first sweep after the replay has passed its submit.
  all_replayed();
  // With nothing in flight, h can be updated in place, so no new clone is made. The same call also
  // sweeps the old one.
  qgx_prep_async(&h, &out, 1);
  EXPECT_EQ(out, h);
  EXPECT_EQ(qgx_cmd_copy_stats().nzombies, 0u);
}

TEST_F(Prepare, RecordingWithoutDeferredContentIsAlwaysShared) {
  CmdBuf b;
  b.begin();
  b.draw(1);
  const u64 h = b.end();
  u64 out;
  for (int i = 0; i < 3; i++) {
    qgx_prep_async(&h, &out, 1);  // no submit is ever replayed
    EXPECT_EQ(out, h) << i;
    // The first round examines the copy and marks it as having nothing deferred. That mark lets
    // the later rounds share it although the earlier submits are still in flight.
    EXPECT_EQ(qgx_copy_prefix(h)->deferred, 1u);
    EXPECT_EQ(qgx_copy_prefix(h)->used_at, qgx_submit_count());
  }
  EXPECT_EQ(qgx_prep_stats().n_clones, 0u);
}

// An inline use before the first submit leaves the copy "in use" and not yet examined.
TEST_F(Prepare, NotYetExaminedCopyInUseIsCloned) {
  CmdBuf b, user;
  b.begin();
  b.draw(1);
  const u64 h = b.end();
  // Lifts the submit count above replayed_value, so that the inline use that follows belongs to a
  // submit not yet replayed.
  qgx_submit_count_raise();
  user.begin();
  // Calls h inline from another recording: one handle, read from the list at &h. This marks h as
  // used without any preparation having walked it.
  qcall(qgxp_qgxCommandBufferCallCommands, {user.addr(), 1, (u64)&h});
  u64 out;
  qgx_prep_async(&h, &out, 1);
  // The recording holds only a draw and could have been shared, but with deferred still 0 that is
  // not known, so a copy in use has to be cloned.
  EXPECT_NE(out, h);
  // The walk ran on the clone, so the original stays unexamined.
  EXPECT_EQ(qgx_copy_prefix(h)->deferred, 0u);
}

TEST_F(Prepare, HooksInstallPutsTheRealPreparationInPlace) {
  CmdBuf b;
  static u64 arr[1] = {5};
  const u64 h = record_deferred_bind(b, arr, 1);
  qgx_prep_sync(&h, 1);  // in flight from now on
  arr[0] = 6;
  // A null pointer selects the built-in defaults, so the two calls below show what happens without
  // the real preparation.
  qgx_set_submit_prepare_async(nullptr);
  qgx_set_submit_prepare(nullptr);
  u64 out = 0;
  const u64 before = qgx_submit_count();
  qgx_submit_prepare_async(&h, &out, 1);
  qgx_submit_prepare(&h, 1);
  EXPECT_EQ(out, h);  // the defaults copy the handle and do nothing else
  EXPECT_EQ(qgx_submit_count(), before);
  qgx_hooks_install();
  qgx_submit_prepare_async(&h, &out, 1);
  EXPECT_NE(out, h);
  EXPECT_EQ(bind_of(out)->h[0], 6u);
  qgx_submit_prepare(&h, 1);
  // One number for the asynchronous and one for the synchronous preparation. The latter works on h
  // itself, which therefore carries the second.
  EXPECT_EQ(qgx_submit_count(), before + 2);
  EXPECT_EQ(qgx_copy_prefix(h)->used_at, before + 2);
}

// ---- Timestamp reports written at the submit ----

const u64 *tick_seq;
// Stands in for the clock. The distance tick_seq has moved also tells how often the time was read.
u64 next_tick(void) { return *tick_seq++; }

// In mode 2 a report that follows closely gets the previous written value plus 31 instead of its
// real time: 1001000 becomes 1000000 + 31 = 1000031. After a long gap the real time is used again,
// as with 1301000. The written times may run ahead of the clock: ticks 5001 and 5002 give 5031 and
// 5062.
TEST_F(Prepare, ReportsAtSubmitArePacedInModeTwo) {
  struct Row {
    const char *what;
    int mode;
    u64 ticks[4];
    u64 want[4];  // timestamps written; ~0: untouched
  } rows[] = {
      {"mode 2: 1000 apart, then 300000 apart", 2, {1000000, 1001000, 1301000, 1302000}, {1000000, 1000031, 1301000, 1301031}},
      {"mode 2: three close together", 2, {5000, 5001, 5002, 600000}, {5000, 5031, 5062, 600000}},
      {"mode 1: real times", 1, {1000000, 1001000, 1301000, 1302000}, {1000000, 1001000, 1301000, 1302000}},
      {"mode 0: the back end writes them", 0, {1, 2, 3, 4}, {~0ull, ~0ull, ~0ull, ~0ull}},
  };
  for (const Row &r : rows) {
    // Resets for each row, so that the pacing does not continue from the last timestamp of the row
    // before.
    qgx_prep_reset(r.mode);
    tick_seq = r.ticks;
    qgx_prep_set_ticks(next_tick);
    alignas(16) static u64 rep[4][2];
    // All bits set marks a report as untouched. A written one has 0 in its first word and the
    // timestamp in its second.
    memset(rep, 0xFF, sizeof rep);
    pool_t rep_pool = {};
    rep_pool.mem = (u64)(uintptr_t)rep;
    rep_pool.size = sizeof rep;
    // Reports written at the submit must lie in a pool, otherwise the process ends, so the array
    // is registered as one.
    qgx_pool_index_add(&rep_pool);
    CmdBuf b;
    b.begin();
    for (auto &x : rep) {
      p_report_counter *p = (p_report_counter *)cmd_rec(&b.rec, OP_REPORT_COUNTER, sizeof(p_report_counter));
      p->type = 0;
      p->addr = (u64)(uintptr_t)x;
    }
    // Neither a report without CPU-visible storage nor samples passed is written here.
    ((p_report_counter *)cmd_rec(&b.rec, OP_REPORT_COUNTER, sizeof(p_report_counter)))->addr = QGX_GPU_WINDOW_LO;
    alignas(16) static u64 sp[2];
    sp[0] = sp[1] = 7;
    p_report_counter *spr = (p_report_counter *)cmd_rec(&b.rec, OP_REPORT_COUNTER, sizeof(p_report_counter));
    spr->type = 1;
    spr->addr = (u64)(uintptr_t)sp;
    const u64 h = b.end();
    qgx_prep_sync(&h, 1);
    for (int i = 0; i < 4; i++) {
      EXPECT_EQ(rep[i][1], r.want[i]) << r.what << " report " << i;
      EXPECT_EQ(rep[i][0], r.want[i] == ~0ull ? ~0ull : 0) << r.what << " report " << i;
    }
    EXPECT_EQ(sp[0] + sp[1], 14u) << r.what;
    // One clock reading for each of the four timestamps. The GPU-only report and the
    // samples-passed report take none, and mode 0 reads no clock at all.
    EXPECT_EQ(tick_seq - r.ticks, r.mode ? 4 : 0) << r.what;
    // rep_pool lives for one pass of the loop and the next row registers the same array again, so
    // it has to leave the index here.
    qgx_pool_index_remove(&rep_pool);
  }
}

// A report written at the submit must lie in a pool, on either preparation; the check comes
// before the write, so memory outside every pool keeps its bytes.
TEST_F(Prepare, ReportAtSubmitOutsideEveryPoolEndsTheProcessUnwritten) {
  for (int async : {0, 1}) {
    // Shared with the child, so that what it wrote can be seen here.
    void *m = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    u64 *rep = (u64 *)m;
    // A report write would store 0 in the first word, so a fill of all ones makes even a partial
    // write visible.
    memset(rep, 0xFF, 4096);
    ChildResult c = run_in_child([&] {
      // Mode 1 makes the preparation write the timestamp itself; in mode 0 the address would not
      // be touched and nothing would fail.
      qgx_prep_reset(1);
      CmdBuf b;
      b.begin();
      *(p_report_counter *)cmd_rec(&b.rec, OP_REPORT_COUNTER, sizeof(p_report_counter)) = {0, (u64)(uintptr_t)rep};
      const u64 h = b.end();
      u64 out;
      if (async)
        qgx_prep_async(&h, &out, 1);
      else
        qgx_prep_sync(&h, 1);
    });
    char want[160];
    snprintf(want, sizeof want, "qgx: QueueSubmitCommands: counter report at %#llx (16 bytes) is in no memory pool",
             (unsigned long long)(uintptr_t)rep);
    EXPECT_EQ(c.exit_code, 70) << async << "\n" << c.output;
    EXPECT_NE(c.output.find(want), std::string::npos) << async << "\n" << c.output;
    EXPECT_EQ(rep[0], ~0ull) << async;
    EXPECT_EQ(rep[1], ~0ull) << async;
    munmap(m, 4096);
  }
}

TEST_F(Prepare, ReportModeIsDecidedOnceFromTheSettings) {
  struct Row {
    const char *env;  // KZV_REPORT_AT_SUBMIT, null: unset
    int mode;
    const char *line;
  } rows[] = {
      {"2", 2, "qgx: timestamp reports written at the submit (KZV_REPORT_AT_SUBMIT=2)"},
      {"0", 0, "qgx: timestamp reports written at the fence (KZV_REPORT_AT_SUBMIT=0)"},
      {nullptr, 1, "qgx: timestamp reports written at the submit (KZV_REPORT_AT_SUBMIT=1)"},
      {"1", 1, "(KZV_REPORT_AT_SUBMIT=1)"},
  };
  for (const Row &r : rows) {
    ChildResult c = run_in_child([&] {
      if (r.env)
        setenv("KZV_REPORT_AT_SUBMIT", r.env, 1);
      else
        unsetenv("KZV_REPORT_AT_SUBMIT");
      // Drops the decided mode, so the next query reads the variable just set.
      qgx_prep_reset(-1);
      const int first = qgx_report_at_submit();
      // Changing the variable after the first query must have no effect: both printed modes have
      // to be the first one. The row for "0" cannot show this, the other three can.
      setenv("KZV_REPORT_AT_SUBMIT", "0", 1);
      printf("modes %d %d\n", first, qgx_report_at_submit());
    });
    const std::string want = "modes " + std::to_string(r.mode) + " " + std::to_string(r.mode) + "\n";
    EXPECT_NE(c.output.find(want), std::string::npos) << c.output;
    EXPECT_NE(c.output.find(r.line), std::string::npos) << c.output;
  }
}

// ---- Indirect arguments ----

TEST_F(Prepare, IndirectArgumentsAreSnappedOnlyWhenReadable) {
  // The 8-byte alignment gives a + 2 and a + 4 the remainders named in the rows. Six words are
  // enough for the longest reads: five from a, or four from a + 4.
  alignas(8) static u32 args[6] = {11, 12, 13, 14, 15, 16};
  const u64 a = (u64)(uintptr_t)args;
  struct Row {
    const char *what;
    i32 itype;
    u64 ind, count;
    int words;  // words copied; 0: not snapped
  } rows[] = {
      {"array form", -1, a, 0, 4},
      {"indexed form", 1, a, 0, 5},
      {"with a count buffer", 1, a, a + 16, 0},
      {"indirect address 2 mod 4", -1, a + 2, 0, 0},
      {"indirect address 4 mod 8", -1, a + 4, 0, 4},
      {"no indirect address", -1, 0, 0, 0},
      {"GPU-only arguments", 1, QGX_GPU_WINDOW_LO + 0x100, 0, 0},
  };
  for (const Row &r : rows) {
    OpsStream s;
    s.rec(OP_BEGIN, 0);
    p_draw_idx_ind *d = (p_draw_idx_ind *)s.rec(OP_DRAW_IDX_IND, sizeof(p_draw_idx_ind));
    d->itype = r.itype;
    d->ind = r.ind;
    d->count = r.count;
    s.rec(OP_END, 0);
    // Looked up again because adding the END record may have moved the stream's storage. The
    // offset is the BEGIN record (8) plus the header of the draw (8).
    d = (p_draw_idx_ind *)(s.b.data() + 16);
    EXPECT_EQ(qgx_prep_resolve((u64)(uintptr_t)s.b.data()), r.words ? 1 : 0) << r.what;
    EXPECT_EQ(d->snapped, r.words ? 1 : 0) << r.what;
    // Rows that are not snapped may hold an address that cannot be read. from stays null there and
    // is not dereferenced, since i < 0 never holds.
    const u32 *from = r.words ? (const u32 *)(uintptr_t)r.ind : nullptr;
    // Words past the copied ones must be zero: the array form copies 4, so snap[4] is checked
    // against 0.
    for (int i = 0; i < 5; i++) EXPECT_EQ(d->snap[i], i < r.words ? from[i] : 0u) << r.what << " word " << i;
  }
}

// ---- Written ranges for the early-read watch ----

TEST_F(Prepare, WrittenRangesAreListedWhileTheWatchIsOn) {
  qgx_prep_set_early_watch(1);
  const u64 A = 0x6100000;  // never dereferenced: reports are left to the back end (mode 0)
  struct Row {
    const char *what;
    u32 op;
    // Samples passed is listed even in mode 1, because that type is not written at the submit. The
    // timestamp row needs mode 0 to be left for later.
    int report_mode;
    void (*fill)(void *p, u64 a);
    // Some sizes are bounds rather than exact lengths. A texture copy of 10 x 10 is listed as 10 *
    // 10 * 16 = 1600 bytes, a depth of 0 counting as 1, and is capped at 0x400000; a negative
    // extent lists nothing. A storage buffer is listed up to 0x10000 bytes.
    u64 size;  // listed bytes; 0: nothing listed
    i32 kind;
  } rows[] = {
      {"samples passed", OP_REPORT_COUNTER, 1, [](void *p, u64 a) { *(p_report_counter *)p = {1, a}; }, 16, QGX_DST_REPORT},
      {"timestamp at the fence", OP_REPORT_COUNTER, 0, [](void *p, u64 a) { *(p_report_counter *)p = {0, a}; }, 16,
       QGX_DST_REPORT},
      {"buffer copy", OP_COPY_B2B, 0, [](void *p, u64 a) { *(p_copy_b2b *)p = {1, a, 0x300}; }, 0x300, QGX_DST_COPY},
      {"copy of 0 bytes", OP_COPY_B2B, 0, [](void *p, u64 a) { *(p_copy_b2b *)p = {1, a, 0}; }, 0, 0},
      {"uniform update", OP_UPDATE_UB, 0, [](void *p, u64 a) { ((p_update_ub *)p)->dst = a, ((p_update_ub *)p)->size = 8; },
       8, QGX_DST_UPDATE},
      {"buffer fill", OP_CLEAR_BUF, 0, [](void *p, u64 a) { *(p_clear_buf *)p = {a, 4, 9, 0}; }, 4, QGX_DST_FILL},
      {"fill at address 0", OP_CLEAR_BUF, 0, [](void *p, u64) { *(p_clear_buf *)p = {0, 4, 9, 0}; }, 0, 0},
      {"fill of GPU-only storage", OP_CLEAR_BUF, 0,
       [](void *p, u64) { *(p_clear_buf *)p = {QGX_GPU_WINDOW_LO, 4, 9, 0}; }, 0, 0},
      {"storage buffer", OP_BIND_SSBO, 0, [](void *p, u64 a) { *(p_bind_buf *)p = {1, 0, a, 0x100}; }, 0x100, QGX_DST_SSBO},
      {"large storage buffer", OP_BIND_SSBO, 0, [](void *p, u64 a) { *(p_bind_buf *)p = {1, 0, a, 0x100000}; }, 0x10000,
       QGX_DST_SSBO},
      {"uniform buffer", OP_BIND_UBO, 0, [](void *p, u64 a) { *(p_bind_buf *)p = {1, 0, a, 0x100}; }, 0, 0},
      {"texture to buffer", OP_COPY_T2B, 0,
       [](void *p, u64 a) {
         ((p_copy_b2t *)p)->src = a;
         ((p_copy_b2t *)p)->r = {0, 0, 0, 10, 10, 0};
       },
       1600, QGX_DST_T2B},
      {"texture to buffer, capped", OP_COPY_T2B, 0,
       [](void *p, u64 a) {
         ((p_copy_b2t *)p)->src = a;
         ((p_copy_b2t *)p)->r = {0, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF, 3};
       },
       0x400000, QGX_DST_T2B},
      {"texture to buffer, empty", OP_COPY_T2B, 0,
       [](void *p, u64 a) {
         ((p_copy_b2t *)p)->src = a;
         ((p_copy_b2t *)p)->r = {0, 0, 0, -4, 10, 1};
       },
       0, 0},
  };
  for (const Row &r : rows) {
    qgx_prep_reset(r.report_mode);
    CmdBuf b;
    b.begin();
    // Each fill function writes a whole struct, so the payload has to hold it. The uniform update
    // also carries its 8 bytes of data after the struct; the 24 bytes must suffice for every other
    // operation in the table.
    size_t payload = r.op == OP_UPDATE_UB ? sizeof(p_update_ub) + 8 : r.op == OP_COPY_T2B ? sizeof(p_copy_b2t) : 24;
    r.fill(cmd_rec(&b.rec, r.op, payload), A);
    const u64 h = b.end();
    qgx_prep_sync(&h, 1);
    // Stops here on a mismatch, since entry 0 is meaningful only when exactly one range was
    // listed.
    ASSERT_EQ(qgx_sub_ndst, r.size ? 1u : 0u) << r.what;
    if (!r.size) continue;
    EXPECT_EQ(qgx_sub_dst[0].addr, A) << r.what;
    EXPECT_EQ(qgx_sub_dst[0].size, r.size) << r.what;
    EXPECT_EQ(qgx_sub_dst[0].kind, r.kind) << r.what;
  }
  // Nothing is listed while the watch is off.
  qgx_prep_set_early_watch(0);
  CmdBuf b;
  b.begin();
  *(p_clear_buf *)cmd_rec(&b.rec, OP_CLEAR_BUF, sizeof(p_clear_buf)) = {A, 4, 0, 0};
  const u64 h = b.end();
  qgx_prep_sync(&h, 1);
  EXPECT_EQ(qgx_sub_ndst, 0u);
}

TEST_F(Prepare, RangeListStopsAt4096) {
  qgx_prep_set_early_watch(1);
  CmdBuf b;
  b.begin();
  // The fills have distinct addresses 16 bytes apart, so the last entry shows which ones were
  // kept: the earliest. With 4096 places that is 0x6200000 + 16 * 4095 = 0x620FFF0, and the
  // remaining 904 are dropped.
  for (u64 i = 0; i < 5000; i++) *(p_clear_buf *)cmd_rec(&b.rec, OP_CLEAR_BUF, sizeof(p_clear_buf)) = {0x6200000 + 16 * i, 4, 0, 0};
  const u64 h = b.end();
  qgx_prep_sync(&h, 1);
  EXPECT_EQ(qgx_sub_ndst, (u32)QGX_SUB_DST_MAX);
  EXPECT_EQ(qgx_sub_dst[QGX_SUB_DST_MAX - 1].addr, 0x6200000u + 16 * (QGX_SUB_DST_MAX - 1));
}

// ---- Streams reached through JUMP and CALL ----

TEST_F(Prepare, JumpAndCallAreFollowed) {
  // Two signals are expected, one in the callee and one after the call returns, and one wait, the
  // one in target. END in the callee goes back to the caller, while END after a JUMP finishes the
  // walk. callee and target are completed before their addresses are taken, as more records could
  // move their storage.
  OpsStream callee, target, s;
  callee.rec(OP_BEGIN, 0);
  callee.rec(OP_SIGNAL_EVENT, sizeof(p_signal_event));
  callee.rec(OP_END, 0);
  target.rec(OP_WAIT_EVENT, sizeof(p_wait_event));
  target.rec(OP_END, 0);
  s.rec(OP_BEGIN, 0);
  ((p_jump *)s.rec(OP_CALL, sizeof(p_jump)))->target = (u64)(uintptr_t)callee.b.data();
  s.rec(OP_SIGNAL_EVENT, sizeof(p_signal_event));
  ((p_jump *)s.rec(OP_JUMP, sizeof(p_jump)))->target = (u64)(uintptr_t)target.b.data();
  s.rec(OP_WAIT_EVENT, sizeof(p_wait_event));  // jumped over
  s.rec(OP_END, 0);
  // The walk only adds to these counters. It is called directly here, without the preparation that
  // would clear them first.
  qgx_sub_events = qgx_sub_waits = 0;
  qgx_prep_resolve((u64)(uintptr_t)s.b.data());
  EXPECT_EQ(qgx_sub_events, 2u);
  EXPECT_EQ(qgx_sub_waits, 1u);
}

// ---- Fatal paths ----

void resolve_size_12() {
  OpsStream s;
  s.rec(OP_BEGIN, 0);
  // This record starts at offset 8, behind the 8 bytes of BEGIN. Its header is then given size 12,
  // which the message has to repeat together with the op number.
  s.rec(OP_DRAW, sizeof(p_draw));
  s.rec(OP_END, 0);
  ((op_hdr *)(s.b.data() + 8))->size = 12;
  qgx_prep_resolve((u64)(uintptr_t)s.b.data());
}
void resolve_bad_op() {
  OpsStream s;
  // A record without payload is just its 8-byte header, hence "size 8" in the expected message.
  s.rec(52, 0);
  qgx_prep_resolve((u64)(uintptr_t)s.b.data());
}
void resolve_calls_itself() {
  OpsStream s;
  s.rec(OP_BEGIN, 0);
  // The target is filled in once the stream is complete and its address final. Every call then
  // starts over at BEGIN and meets the same CALL before any END, so only the depth limit of 16
  // stops the walk.
  s.rec(OP_CALL, sizeof(p_jump));
  s.rec(OP_END, 0);
  ((p_jump *)(s.b.data() + 16))->target = (u64)(uintptr_t)s.b.data();
  qgx_prep_resolve((u64)(uintptr_t)s.b.data());
}
u64 dead_handle() {
  CmdBuf b;
  b.control_memory(0x7B00000, 64);
  b.begin();
  const u64 h = b.end();
  // Giving the command buffer its control memory a second time releases what was recorded in it,
  // so h is returned as a handle that is no longer live.
  b.control_memory(0x7B00000, 64);
  return h;
}
void submit_dead_sync() {
  const u64 dead = dead_handle();
  CmdBuf b;
  b.begin();
  b.draw(1);  // another size: not a block the dead copy left behind
  // The dead handle comes second, so checking only the first entry of the list would not be
  // enough.
  const u64 list[2] = {b.end(), dead};
  qgx_prep_sync(list, 2);
}
void submit_dead_async() {
  const u64 h = dead_handle();
  u64 out;
  qgx_prep_async(&h, &out, 1);
}

// Two pages: the first readable, the second not; the address of the last n bytes of the first
// plus extra bytes of the second.
u64 straddling(u64 n) {
  u8 *m = (u8 *)mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED || mprotect(m + 4096, 4096, PROT_NONE) != 0) abort();
  // With n smaller than the length of the read, the range starts in readable memory and ends in
  // the protected page. A check of the first byte alone would let it through.
  return (u64)(uintptr_t)(m + 4096 - n);
}
void resolve_stream_with(void (*add)(OpsStream &s, u64 at), u64 at) {
  OpsStream s;
  s.rec(OP_BEGIN, 0);
  add(s, at);
  s.rec(OP_END, 0);
  qgx_prep_resolve((u64)(uintptr_t)s.b.data());
}
void add_deferred(OpsStream &s, u64 at) {
  // Four handles make the 32 bytes named in the expected messages.
  p_bind_handles *p = (p_bind_handles *)s.rec(OP_BIND_TEX, offsetof(p_bind_handles, h) + 8 * 4);
  p->n = 4;
  p->src = at;
}
void add_indirect(OpsStream &s, u64 at) {
  p_draw_idx_ind *d = (p_draw_idx_ind *)s.rec(OP_DRAW_IDX_IND, sizeof(p_draw_idx_ind));
  // The indexed form reads five words, the 20 bytes named in the expected messages.
  d->itype = 1;
  d->ind = at;
}
void deferred_unmapped() { resolve_stream_with(add_deferred, 0x1000); }
// 16 of the 32 bytes are readable, so the first two handles are and the last two are not.
void deferred_into_no_access() { resolve_stream_with(add_deferred, straddling(16)); }
void indirect_unmapped() { resolve_stream_with(add_indirect, 0x1000); }
// 12 of the 20 bytes are readable: three words of the five.
void indirect_into_no_access() { resolve_stream_with(add_indirect, straddling(12)); }

class PrepareFatal : public RxFatalCases {};
TEST_P(PrepareFatal, EndsWithItsMessage) { expect_fatal_rx(GetParam()); }

// The texts are regular expressions, so literal parentheses are escaped. Addresses that differ
// from run to run are matched as any hexadecimal number; only the fixed 0x1000 is spelled out.
INSTANTIATE_TEST_SUITE_P(
    Prepare, PrepareFatal,
    ::testing::Values(
        RxFatal{"RecordSize12", resolve_size_12,
                "qgx: corrupt recording at 0x[0-9a-f]+ while resolving deferred binds \\(op 25 size 12\\)"},
        RxFatal{"OpCode52", resolve_bad_op, "while resolving deferred binds \\(op 52 size 8\\)"},
        RxFatal{"CallDepth", resolve_calls_itself, "qgx: deferred bind resolution: call depth over 16"},
        RxFatal{"DeadHandleSync", submit_dead_sync,
                "qgx: QueueSubmitCommands: command handle 0x[0-9a-f]+ is not a live recording \\(released or never "
                "recorded\\)"},
        RxFatal{"DeadHandleAsync", submit_dead_async, "qgx: QueueSubmitCommands: command handle 0x[0-9a-f]+ is not a live"},
        RxFatal{"DeferredHandlesUnmapped", deferred_unmapped,
                "qgx: QueueSubmitCommands: deferred bind handles at 0x1000 \\(32 bytes\\) is in no memory pool nor in "
                "committed guest memory"},
        RxFatal{"DeferredHandlesIntoNoAccess", deferred_into_no_access,
                "qgx: QueueSubmitCommands: deferred bind handles at 0x[0-9a-f]+ \\(32 bytes\\) is in no memory pool"},
        RxFatal{"IndirectArgumentsUnmapped", indirect_unmapped,
                "qgx: QueueSubmitCommands: indirect draw arguments at 0x1000 \\(20 bytes\\) is in no memory pool"},
        RxFatal{"IndirectArgumentsIntoNoAccess", indirect_into_no_access,
                "qgx: QueueSubmitCommands: indirect draw arguments at 0x[0-9a-f]+ \\(20 bytes\\) is in no memory"}),
    rx_fatal_name);

}  // namespace
