// Syncs, events and queues as the game sees them: the records, the edge cases of waits on syncs
// that were never fenced or fenced before any work, event words and queue builders.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/base/host.h"
#include "gfx/qgx/api/qgx_api_core_int.h"
#include "gfx/qgx/api/qgx_api_core_sync.h"
#include "gfx/qgx/api/qgx_hooks.h"
#include "gfx/qgx/api/qgx_pool.h"
#include "gfx/qgx/api/qgx_submit.h"
#include "gfx/qgx/api/qgx_sync.h"
#include "gfx/qgx/api/qgx_sync_int.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/qgx/host/gfx_int.h"
#include "tests/gfx/fake/fake_backend.h"
#include "tests/gfx/sync/sync_calls.h"
#include "tests/support/child.h"
#include "tests/support/fatal_case.h"

namespace {

// Each test starts from the process's start state of syncs and events, on the null back end.
class SyncObjects : public ::testing::Test {
 protected:
  const char *gpu = rt_config()->gpu;
  void SetUp() override {
    qgx_sync_reset();
    rt_config()->gpu = "null";
    gfx_backend_forget();
    gfx_null_fence_reset();
  }
  void TearDown() override {
    fake_stop();
    rt_config()->gpu = gpu;
    gfx_backend_forget();
    gfx_null_fence_reset();
    qgx_sync_reset();
  }
};

// ---- Syncs ----

TEST_F(SyncObjects, NeverFencedSyncTimesOutWithoutAskingTheBackEnd) {
  fake_use();
  SyncObj s;
  memset(s.bytes, 0xAB, sizeof s.bytes);
  EXPECT_EQ(qgx_call("qgxSyncInitialize", {addr(&s), 0x1000}), 1u);
  EXPECT_EQ(s.rec.magic, QGX_SYNC_MAGIC);
  EXPECT_EQ(s.rec.fenced, 0u);
  EXPECT_EQ(s.rec.fence, 0u);
  for (u64 timeout : {0ull, 1000000000ull, ~0ull})
    EXPECT_EQ(qgx_call("qgxSyncWait", {addr(&s), timeout}), (u64)QGX_WAIT_TIMEOUT_EXPIRED) << timeout;
  EXPECT_EQ(fake_seen().calls, 0);
  qgx_call("qgxSyncFinalize", {addr(&s)});
  EXPECT_EQ(s.rec.magic, 0u);
}

TEST_F(SyncObjects, AcquireMarkedSyncWithFenceZeroIsAlreadySignalled) {
  fake_use();
  SyncObj s;
  s.rec = {QGX_SYNC_MAGIC, QGX_SYNC_ACQUIRED, 0};
  EXPECT_EQ(qgx_call("qgxSyncWait", {addr(&s), 0}), (u64)QGX_WAIT_ALREADY_SIGNALED);
}

TEST_F(SyncObjects, FenceSyncBeforeAnySubmitTakesFenceZero) {
  SyncObj s;
  QueueObj q;
  qgx_call("qgxSyncInitialize", {addr(&s), 0});
  s.rec.fence = 77;
  qgx_call("qgxQueueFenceSync", {addr(&q), addr(&s), 0, 0});
  EXPECT_EQ(s.rec.fenced, (u32)QGX_SYNC_FENCED);
  EXPECT_EQ(s.rec.fence, 0u);
  EXPECT_EQ(qgx_call("qgxSyncWait", {addr(&s), 0}), (u64)QGX_WAIT_ALREADY_SIGNALED);
}

TEST_F(SyncObjects, EmptySubmitCountsRaisesTheFenceAndIsDoneOnTheNullBackEnd) {
  QueueObj q;
  SyncObj s;
  const u64 count = qgx_submit_count();
  qgx_call("qgxQueueSubmitCommands", {addr(&q), 0, 0});
  EXPECT_EQ(q.rec.submits, 1u);
  EXPECT_EQ(qgx_submit_count(), count + 1);
  EXPECT_EQ(qgx_fence_last(), 1u);
  qgx_call("qgxQueueSubmitCommands", {addr(&q), 0, 0});
  EXPECT_EQ(qgx_fence_last(), 2u);
  qgx_call("qgxQueueFenceSync", {addr(&q), addr(&s), 0, 0});
  EXPECT_EQ(s.rec.fence, 2u);
  EXPECT_EQ(qgx_call("qgxSyncWait", {addr(&s), 0}), (u64)QGX_WAIT_ALREADY_SIGNALED);
}

// ---- Events ----

struct EventWorld {
  alignas(16) u8 storage[256] = {};
  alignas(16) u8 pool_obj[256] = {};
  pool_t *pool = (pool_t *)pool_obj;
  EventObj ev;
  u32 *word(i64 off) { return (u32 *)(storage + off); }
  int init(i64 off) {
    pool_builder_t b{};
    b.mem = addr(storage);
    b.size = sizeof storage;
    if (!qgx_pool_initialize(pool, &b)) return -1;
    alignas(16) u8 builder[32];
    memset(builder, 0xEE, sizeof builder);
    qgx_call("qgxEventBuilderSetDefaults", {addr(builder)});
    qgx_call("qgxEventBuilderSetStorage", {addr(builder), addr(pool), (u64)off});
    return (int)qgx_call("qgxEventInitialize", {addr(&ev), addr(builder)});
  }
  ~EventWorld() { qgx_pool_finalize(pool); }
};

TEST_F(SyncObjects, EventWordLiesAtThePoolsStoragePlusOffset) {
  EventWorld w;
  ASSERT_EQ(w.init(0x40), 1);
  EXPECT_EQ(w.ev.rec.magic, QGX_EVENT_MAGIC);
  EXPECT_EQ(w.ev.rec.val, w.word(0x40));
  *w.word(0x40) = 0x1234;
  EXPECT_EQ(qgx_call("qgxEventGetValue", {addr(&w.ev)}), 0x1234u);
  qgx_call("qgxEventFinalize", {addr(&w.ev)});
  EXPECT_EQ(w.ev.rec.magic, 0u);
}

TEST_F(SyncObjects, EventSignalWritesOrAddsWrapping) {
  struct Row {
    u32 start;
    u64 mode, value;  // registers as the game passes them
    u32 want;
  } rows[] = {
      {1, 1, 0xFFFFFFFF, 0},                // add wraps
      {2, 1, 5, 7},                         // add
      {9, 0, 3, 3},                         // write
      {9, 2, 4, 4},                         // any mode but 1 writes
      {9, 0x100000001ull, 1, 10},           // only the low 32 bits of the mode count
      {0, 0, 0xFFFFFFFF00000005ull, 5},     // and of the value
  };
  EventWorld w;
  ASSERT_EQ(w.init(0), 1);
  for (const Row &r : rows) {
    *w.word(0) = r.start;
    qgx_call("qgxEventSignal", {addr(&w.ev), r.mode, r.value});
    EXPECT_EQ(*w.word(0), r.want) << r.start << " " << r.mode << " " << r.value;
  }
}

u32 *signalled;
void note_signal(u32 *val) { signalled = val; }

TEST_F(SyncObjects, EventSignalTellsTheQueueOrdering) {
  ChildResult r = run_in_child([] {
    EventWorld w;
    if (w.init(8) != 1) return;
    qgx_set_event_cpu_signal(note_signal);
    qgx_call("qgxEventSignal", {addr(&w.ev), 0, 1});
    printf("signalled %d\n", signalled == w.word(8));
  });
  EXPECT_NE(r.output.find("signalled 1\n"), std::string::npos) << r.output;
}

TEST_F(SyncObjects, EventInitializeNeedsCpuVisibleStorage) {
  ChildResult r = run_in_child([] {
    EventObj ev;
    alignas(16) u8 pool_obj[256] = {};
    pool_t *pool = (pool_t *)pool_obj;
    pool_builder_t b{};
    b.size = 0x10000;
    b.flags = QGX_MEMORY_POOL_FLAGS_VIRTUAL | QGX_MEMORY_POOL_FLAGS_CPU_NO_ACCESS;
    if (!qgx_pool_initialize(pool, &b) || !qgx_gpu_only(pool->mem)) return;
    ev_builder_t in_window{pool, 0};
    printf("window %d magic %#x\n", qgx_event_initialize(&ev.rec, &in_window), ev.rec.magic);
    ev_builder_t none{nullptr, 0};
    printf("no pool %d\n", qgx_event_initialize(&ev.rec, &none));
    alignas(16) u8 unset_obj[256] = {};
    ev_builder_t unset{(pool_t *)unset_obj, 0};
    printf("no storage %d\n", qgx_event_initialize(&ev.rec, &unset));
    printf("pool %p\n", (void *)pool);
    qgx_pool_finalize(pool);
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const size_t at = r.output.find("\npool 0x");
  ASSERT_NE(at, std::string::npos) << r.output;
  const std::string pool = r.output.substr(at + 6, r.output.find('\n', at + 1) - at - 6);
  for (const std::string &line :
       {std::string("window 0 magic 0\n"), std::string("no pool 0\n"), std::string("no storage 0\n"),
        "qgx: EventInitialize without CPU-visible storage (pool " + pool + ")",
        std::string("qgx: EventInitialize without CPU-visible storage (pool (nil))")})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
}

// The word is read and written with 32-bit atomics: it must lie wholly in its pool's 256 bytes,
// on a 4-byte boundary, or the event is refused and the object left alone.
TEST_F(SyncObjects, EventWordMustLieInsideItsPoolOnAFourByteBoundary) {
  struct Row {
    i64 off;
    int ok;
  } rows[] = {
      {0, 1}, {252, 1}, {4, 1},                 // the first, the last and another whole word
      {253, 0}, {254, 0}, {256, 0}, {0x1000, 0},  // past the end, partly or wholly
      {-4, 0}, {INT64_MIN, 0},                  // in front of the storage
      {2, 0}, {1, 0},                           // inside, but not aligned for the atomic
  };
  for (const Row &r : rows) {
    EventWorld w;
    memset(w.ev.bytes, 0xCD, sizeof w.ev.bytes);
    EXPECT_EQ(w.init(r.off), r.ok) << r.off;
    if (r.ok) {
      EXPECT_EQ(w.ev.rec.val, w.word(r.off)) << r.off;
      continue;
    }
    for (u8 byte : w.ev.bytes) ASSERT_EQ(byte, 0xCD) << r.off;
  }
}

TEST_F(SyncObjects, EventWordOutsideItsPoolIsRefusedWithALine) {
  ChildResult r = run_in_child([] {
    EventWorld w;
    printf("result %d\n", w.init(256));
    printf("pool %p\n", (void *)w.pool);
    // A pool that was finalised is storage of no pool any more.
    w.pool->magic = 0;
    alignas(16) u8 builder[32] = {};
    qgx_call("qgxEventBuilderSetStorage", {addr(builder), addr(w.pool), 0});
    printf("finalized %d\n", (int)qgx_call("qgxEventInitialize", {addr(&w.ev), addr(builder)}));
    w.pool->magic = QGX_POOL_MAGIC;
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const size_t at = r.output.find("\npool 0x");
  ASSERT_NE(at, std::string::npos) << r.output;
  const std::string pool = r.output.substr(at + 6, r.output.find('\n', at + 1) - at - 6);
  for (const std::string &line :
       {std::string("result 0\n"), std::string("finalized 0\n"),
        "qgx: EventInitialize: word at offset 0x100 is outside pool " + pool + " (0x100 bytes) or not 4-byte aligned",
        "qgx: EventInitialize without CPU-visible storage (pool " + pool + ")"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
}

// Reads and signals of an object that is no initialised event end the process, naming the
// entry and the object, instead of following whatever its bytes point at.
void get_value_of_zeroed_event() {
  static EventObj ev;
  qgx_call("qgxEventGetValue", {addr(&ev)});
}
void signal_finalized_event() {
  rt_config()->gpu = "null";
  gfx_backend_forget();
  static EventWorld w;
  if (w.init(0) != 1) return;
  qgx_call("qgxEventFinalize", {addr(&w.ev)});
  qgx_call("qgxEventSignal", {addr(&w.ev), 0, 1});
}
void signal_null_event() { qgx_call("qgxEventSignal", {0, 1, 1}); }

class EventFatal : public FatalCases {};
TEST_P(EventFatal, EndsTheProcess) { expect_fatal(GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    SyncObjects, EventFatal,
    ::testing::Values(FatalCase{"GetValueOfZeroedEvent", get_value_of_zeroed_event, ", which is not an initialized event"},
                      FatalCase{"SignalFinalizedEvent", signal_finalized_event, ", which is not an initialized event"},
                      FatalCase{"SignalNullEvent", signal_null_event,
                                "FATAL: qgx: EventSignal on (nil), which is not an initialized event"}),
    fatal_case_name);

// ---- The event words' fences ----

TEST_F(SyncObjects, EventWordsKeepTheNewestFenceThatSignalsThem) {
  const u64 a = 0x10000, b = 0x10000 + 1024 * 4;  // the same home slot
  u64 words[] = {a, b};
  qgx_ev_fence_note(words, 2, 5);
  EXPECT_EQ(qgx_ev_fence_of(a), 5u);
  EXPECT_EQ(qgx_ev_fence_of(b), 5u);
  qgx_ev_fence_note(&b, 1, 7);
  EXPECT_EQ(qgx_ev_fence_of(b), 7u);
  // A submit that records its words late does not take a word back to an older fence.
  qgx_ev_fence_note(&b, 1, 6);
  EXPECT_EQ(qgx_ev_fence_of(b), 7u);
  EXPECT_EQ(qgx_ev_fence_of(a + 4), 0u);
}

TEST_F(SyncObjects, FullTableOverwritesTheHomeSlot) {
  for (u64 i = 0; i < 1024; i++) {
    const u64 w = 0x100000 + i * 4;
    qgx_ev_fence_note(&w, 1, 100 + i);
  }
  const u64 extra = 0x100000 + 1024 * 4;  // home slot of the first word
  qgx_ev_fence_note(&extra, 1, 9);
  EXPECT_EQ(qgx_ev_fence_of(extra), 9u);
  EXPECT_EQ(qgx_ev_fence_of(0x100000), 0u);
  EXPECT_EQ(qgx_ev_fence_of(0x100000 + 4), 101u);
}

// A preparation that reports 65 signalled event words; only the first 64 fit its list.
void prepare_65_signals(const u64 *, int) {
  qgx_sub_events = 65;
  for (int i = 0; i < QGX_SUB_EVENTS_MAX; i++) qgx_sub_event_val[i] = 0x200000 + 4 * (u64)i;
}

TEST_F(SyncObjects, OnlyTheFirst64SignalledWordsAreEntered) {
  ChildResult r = run_in_child([] {
    qgx_set_submit_prepare(prepare_65_signals);
    QueueObj q;
    qgx_queue_submit(&q.rec, 0, nullptr);
    int entered = 0;
    for (int i = 0; i < 66; i++) entered += qgx_ev_fence_of(0x200000 + 4 * (u64)i) == qgx_fence_last();
    printf("entered %d\n", entered);
  });
  EXPECT_NE(r.output.find("entered 64\n"), std::string::npos) << r.output;
}

TEST_F(SyncObjects, EventReadOfAPendingSubmitIsCountedAndLogged) {
  ChildResult r = run_in_child([] {
    fake_use(FakeOptions{.async = 0});
    EventWorld w;
    if (w.init(0) != 1) return;
    u64 word = addr(w.word(0));
    qgx_ev_fence_note(&word, 1, 1);
    QueueObj q;
    qgx_queue_submit(&q.rec, 0, nullptr);  // fence 1, not done
    for (int i = 0; i < 2999; i++) (void)qgx_event_get_value(&w.ev.rec);
    QgxSyncCounters c = qgx_sync_counters();
    printf("reads %llu pending %llu waited %llu waits %d\n", (unsigned long long)c.ev_reads,
           (unsigned long long)c.ev_pending, (unsigned long long)c.ev_waited, fake_seen().waits);
    fake_advance(1);
    (void)qgx_event_get_value(&w.ev.rec);
    c = qgx_sync_counters();
    printf("after the line: pending %llu\n", (unsigned long long)c.ev_pending);
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  for (const char *line : {"reads 2999 pending 2999 waited 0 waits 0\n",
                           "qgx: EventGetValue: 3000 reads, 2999 of an event whose submit was not done, 0 waited "
                           "(KZV_EVENT_WAIT)",
                           "after the line: pending 0\n"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
  EXPECT_EQ(r.output.find("EventGetValue waits"), std::string::npos) << r.output;
}

TEST_F(SyncObjects, EventWaitKnobWaitsForTheSignallingSubmit) {
  ChildResult r = run_in_child([] {
    setenv("KZV_EVENT_WAIT", "1", 1);
    fake_use(FakeOptions{.async = 0});
    EventWorld w;
    if (w.init(0) != 1) return;
    QueueObj q;
    qgx_queue_submit(&q.rec, 0, nullptr);
    u64 word = addr(w.word(0));
    qgx_ev_fence_note(&word, 1, fake_fence());
    (void)qgx_event_get_value(&w.ev.rec);
    FakeSeen s = fake_seen();
    printf("waits %d fence %llu timeout %llu waited %llu\n", s.waits, (unsigned long long)s.wait_fence,
           (unsigned long long)s.wait_timeout, (unsigned long long)qgx_sync_counters().ev_waited);
  });
  for (const char *line : {"waits 1 fence 1 timeout 200000000 waited 1\n",
                           "qgx: EventGetValue waits for the submit that signals it (KZV_EVENT_WAIT, a measurement)"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
}

// ---- Queues ----

TEST_F(SyncObjects, QueueBuilderDefaultsKeepTheDevice) {
  alignas(16) u8 obj[64];
  memset(obj, 0xCD, sizeof obj);
  queue_builder_t *b = (queue_builder_t *)obj;
  qgx_call("qgxQueueBuilderSetDevice", {addr(obj), 0x5000});
  qgx_call("qgxQueueBuilderSetDefaults", {addr(obj)});
  EXPECT_EQ(b->dev, 0x5000u);
  EXPECT_EQ(b->flags, 0u);
  EXPECT_EQ(b->cmd_sz, 0x10000u);
  EXPECT_EQ(b->comp_sz, 0x40000u);
  EXPECT_EQ(b->ctl_sz, 0x4000u);
  EXPECT_EQ(b->flush, 4096u);
  EXPECT_EQ(b->mem, 0u);
  EXPECT_EQ(b->mem_sz, 0u);
  EXPECT_EQ(qgx_call("qgxQueueBuilderGetQueueMemorySize", {addr(obj)}), 0x54000u);
}

TEST_F(SyncObjects, QueueMemorySizeRoundsUpToPages) {
  struct Row {
    u64 cmd, comp, ctl, want;
  } rows[] = {{0, 0, 0, 0}, {1, 0, 0, 0x1000}, {0x1000, 0, 0, 0x1000}, {0x1000, 1, 0, 0x2000},
              {0x800, 0x800, 0x1, 0x2000}};
  alignas(16) u8 obj[64] = {};
  queue_builder_t *b = (queue_builder_t *)obj;
  for (const Row &r : rows) {
    qgx_call("qgxQueueBuilderSetCommandMemorySize", {addr(obj), r.cmd});
    qgx_call("qgxQueueBuilderSetComputeMemorySize", {addr(obj), r.comp});
    qgx_call("qgxQueueBuilderSetControlMemorySize", {addr(obj), r.ctl});
    EXPECT_EQ(qgx_call("qgxQueueBuilderGetQueueMemorySize", {addr(obj)}), r.want) << r.cmd << " " << r.comp;
  }
  qgx_call("qgxQueueBuilderSetFlags", {addr(obj), 0x100000003ull});
  qgx_call("qgxQueueBuilderSetCommandFlushThreshold", {addr(obj), 0x2000});
  qgx_call("qgxQueueBuilderSetQueueMemory", {addr(obj), 0x7000, 0x9000});
  EXPECT_EQ(b->flags, 3u);
  EXPECT_EQ(b->flush, 0x2000u);
  EXPECT_EQ(b->mem, 0x7000u);
  EXPECT_EQ(b->mem_sz, 0x9000u);
}

TEST_F(SyncObjects, QueueInitializeGetErrorAndFinalize) {
  alignas(16) u8 builder[64] = {};
  ((queue_builder_t *)builder)->dev = 0x4242;
  QueueObj q;
  memset(q.bytes, 0x77, 64);
  EXPECT_EQ(qgx_call("qgxQueueInitialize", {addr(&q), addr(builder)}), 1u);
  EXPECT_EQ(q.rec.magic, QGX_QUEUE_MAGIC);
  EXPECT_EQ(q.rec.dev, 0x4242u);
  EXPECT_EQ(q.rec.submits, 0u);
  u8 info[4] = {9, 9, 9, 9};
  EXPECT_EQ(qgx_call("qgxQueueGetError", {addr(&q), addr(info)}), 0u);
  EXPECT_EQ(info[0], 0);
  EXPECT_EQ(info[1], 9);
  EXPECT_EQ(qgx_call("qgxQueueGetError", {addr(&q), 0}), 0u);
  qgx_call("qgxQueueFlush", {addr(&q)});
  qgx_call("qgxQueueFinalize", {addr(&q)});
  EXPECT_EQ(q.rec.magic, 0u);
}

TEST_F(SyncObjects, QueueInitializeIsTracedWithTheGfxItem) {
  ChildResult r = run_in_child([] {
    rt_trace |= RT_TRACE_GFX;
    alignas(16) u8 builder[64] = {};
    QueueObj q;
    qgx_call("qgxQueueInitialize", {addr(&q), addr(builder)});
    printf("queue %p\n", (void *)&q);
  });
  const size_t at = r.output.find("\nqueue 0x");
  ASSERT_NE(at, std::string::npos) << r.output;
  const std::string q = r.output.substr(at + 7, r.output.find('\n', at + 1) - at - 7);
  EXPECT_NE(r.output.find("qgx: QueueInitialize " + q), std::string::npos) << r.output;
}

TEST_F(SyncObjects, QueueFinishTellsTheBackEndTheCpuSawItsWorkDone) {
  fake_use();
  QueueObj q;
  setenv("KZV_SUBMIT_CATCHUP", "0", 1);
  qgx_queue_submit(&q.rec, 0, nullptr);
  qgx_queue_submit(&q.rec, 0, nullptr);
  unsetenv("KZV_SUBMIT_CATCHUP");
  qgx_call("qgxQueueFinish", {addr(&q)});
  FakeSeen s = fake_seen();
  EXPECT_EQ(s.finishes, 1);
  EXPECT_EQ(s.synced, 1);
  EXPECT_EQ(s.synced_fence, 2u);
}

}  // namespace
