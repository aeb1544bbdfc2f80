// --probe-qgx command groups, second half: what submissions do on the null back end
// (probe_null_effects) and how event waits hold submissions back (probe_queue_order).
#include <cstring>

#include "core/base/host.h"
#include "cpu/exports.h"
#include "gfx/qgx/api/qgx_hooks.h"
#include "gfx/qgx/api/qgx_submit.h"
#include "gfx/qgx/api/qgx_sync.h"
#include "gfx/qgx/host/gfx.h"
#include "platform/platform.h"
#include "probes/qgx_probe_int.h"
#include "probes/qgx_probe_record.h"

namespace qprobe {
namespace {

const u8 d1[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
const u8 d2[8] = {0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7};
const u8 bb[8] = {0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB};
const u8 cc[8] = {0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};

u64 pm(u64 off) { return A(O.pmem) + off; }
u8 *pb(u64 off) { return O.pmem + off; }
u64 u64_at(u64 off) {
  u64 v;
  memcpy(&v, pb(off), 8);
  return v;
}
bool all(u64 off, u64 n, u8 v) {
  for (u64 i = 0; i < n; ++i)
    if (pb(off)[i] != v) return false;
  return true;
}

void signal(Obj<160> &cmd, Obj<64> &ev, u64 mode, u64 location, u64 value) {
  call("qgxCommandBufferSignalEvent", {cmd.a(), ev.a(), mode, location, 0, value});
}
void update(Obj<160> &cmd, u64 buffer, u64 offset, u64 size, const u8 *data) {
  call("qgxCommandBufferUpdateUniformBuffer", {cmd.a(), buffer, 64, offset, size, G(data, size)});
}
void copy(Obj<160> &cmd, u64 src, u64 dst, u64 size) {
  call("qgxCommandBufferCopyBufferToBuffer", {cmd.a(), src, dst, size, 0});
}
void report(Obj<160> &cmd, u64 type, u64 addr) { call("qgxCommandBufferReportCounter", {cmd.a(), type, addr}); }

// A report {value, ticks} is in the window [t0, t1] of the submit, a tick of slack either side.
bool report_in(u64 off, u64 t0, u64 t1) {
  u64 value = u64_at(off), ticks = u64_at(off + 8);
  return value == 0 && t0 <= ticks + 1 && ticks <= t1 + 1;
}

void probe_null_effects(void) {
  const GfxBackend *be = gfx_backend();
  memset(pb(512), 0xAA, 16);
  memset(pb(1280), 0x5C, 16);
  memset(pb(0), 0, 4);

  begin(O.cmd, O.ctlmem3, 0x36000);
  call("qgxCommandBufferResetCounter", {O.cmd.a(), 1});
  signal(O.cmd, O.ev, 0, 0, 17);
  signal(O.cmd, O.ev, 1, 2, 5);
  update(O.cmd, pm(768), 4, 16, d1);
  copy(O.cmd, pm(772), pm(1024), 16);
  report(O.cmd, 0, pm(256));
  report(O.cmd, 1, pm(512));
  copy(O.cmd, pm(772), O.gbase + 16, 16);
  copy(O.cmd, O.gbase + 16, pm(1280), 16);
  report(O.cmd, 0, O.gbase + 32);
  update(O.cmd, O.gbase, 8, 8, d2);
  call("qgxCommandBufferDrawArrays", {O.cmd.a(), 4, 0, 3});
  call("qgxCommandBufferBarrier", {O.cmd.a(), 1});
  u64 h[2];
  h[0] = end(O.cmd);
  begin(O.cmd2, O.ctlmem2, 0x38000);
  update(O.cmd2, pm(1024), 0, 8, d2);
  signal(O.cmd2, O.ev, 0, 0, 0x99);
  h[1] = end(O.cmd2);

  check(all(0, 4, 0) && all(772, 16, 0) && all(1024, 16, 0) && all(512, 16, 0xAA), "recording has no side effects");

  const u64 t0 = rt_ticks(), count = qgx_submit_count(), fence0 = qgx_fence_last();
  call("qgxQueueSubmitCommands", {O.queue.a(), 2, G(h, sizeof h)});
  const u64 t1 = rt_ticks();

  call("qgxQueueFenceSync", {O.queue.a(), O.syncs.a(), 0, 0});
  u64 w = call("qgxSyncWait", {O.syncs.a(), 1000000000});
  check(w == 0 || w == 1, "SyncWait after the submit: %llu", (unsigned long long)w);
  check(qgx_submit_count() == count + 1 && qgx_fence_last() == fence0 + 1 && be->fence_done() == qgx_fence_last(),
        "one submit advances the fence once (%llu -> %llu)", (unsigned long long)fence0,
        (unsigned long long)qgx_fence_last());
  u32 ev = (u32)call("qgxEventGetValue", {O.ev.a()});
  check(ev == 0x99, "event value %#x after the stream, expected 0x99", ev);
  check(memcmp(pb(772), d1, 16) == 0 && pb(771)[0] == 0 && pb(788)[0] == 0, "uniform update");
  check(memcmp(pb(1024), d2, 8) == 0 && memcmp(pb(1032), d1 + 8, 8) == 0 && all(1040, 8, 0),
        "buffer copy and later update in stream order");
  check(report_in(256, t0, t1), "timestamp counter {%llu, %llu} outside [%llu, %llu]", (unsigned long long)u64_at(256),
        (unsigned long long)u64_at(264), (unsigned long long)t0, (unsigned long long)t1);
  check(report_in(512, t0, t1), "samples-passed counter {%llu, %llu}", (unsigned long long)u64_at(512),
        (unsigned long long)u64_at(520));
  check(all(1280, 16, 0x5C), "a copy out of the GPU window left the target alone");
  n_effects = 6;
  call("qgxCommandBufferFinalize", {O.cmd2.a()});
  call("qgxCommandBufferFinalize", {O.cmd.a()});
}

// Submits one handle as the submit entry would on a back end that replays on this thread; true
// when the queue order held it.
bool order_submit(Obj<160> &queue, u64 handle) {
  const GfxBackend *be = gfx_backend();
  qgx_submit_prepare(&handle, 1);
  FeSlot *entry = nullptr;
  if (qgx_qorder_submit(queue.b, &handle, 1, &entry)) {
    void *slot = nullptr;
    be->submit_held(&slot);
    qgx_qorder_attach(entry, slot);
    return true;
  }
  be->submit(&handle, 1);
  return false;
}

void probe_queue_order(void) {
  if (!plat_setenv("KZV_QUEUE_WAITS", "1")) rt_fatal("probe-qgx: cannot set KZV_QUEUE_WAITS");
  memset(pb(1536), 0, 320);
  call("qgxEventBuilderSetDefaults", {O.evb.a()});
  call("qgxEventBuilderSetStorage", {O.evb.a(), O.pool.a(), 1536});
  check(call_b("qgxEventInitialize", {O.evE.a(), O.evb.a()}), "EventInitialize E");
  call("qgxEventBuilderSetStorage", {O.evb.a(), O.pool.a(), 1600});
  check(call_b("qgxEventInitialize", {O.evF.a(), O.evb.a()}), "EventInitialize F");

  // A waits for E, copies 1792 to 1808 and signals F; B writes 1792, signals E, waits for F and
  // copies 1808 to 1824. Only the order the waits allow gives B's bytes at both places.
  begin(O.cmdA, O.ctlmem1, 0x32000);
  call("qgxCommandBufferWaitEvent", {O.cmdA.a(), O.evE.a(), 1, 1});
  copy(O.cmdA, pm(1792), pm(1808), 8);
  signal(O.cmdA, O.evF, 0, 2, 1);
  u64 a = end(O.cmdA);
  begin(O.cmdB, O.ctlmem3, 0x34000);
  update(O.cmdB, pm(1792), 0, 8, bb);
  signal(O.cmdB, O.evE, 0, 2, 1);
  call("qgxCommandBufferWaitEvent", {O.cmdB.a(), O.evF.a(), 1, 1});
  copy(O.cmdB, pm(1808), pm(1824), 8);
  u64 b = end(O.cmdB);

  check(order_submit(O.cmdA, a), "a submission whose wait is not met is held");
  check(all(1792, 8, 0) && all(1808, 8, 0), "a held submission runs nothing yet");
  check(order_submit(O.cmdB, b), "the other queue's submission while one is held is held too");
  check(all(1808, 8, 0xBB) && all(1824, 8, 0xBB),
        "A copied after B wrote, B copied after A's copy (%#x %#x; submit order gives 0 0)", pb(1808)[0], pb(1824)[0]);
  memset(pb(1808), 0, 16);
  bool held = order_submit(O.cmdA, a);
  check(!held && all(1808, 8, 0xBB), "a wait already met holds nothing");

  begin(O.cmdA, O.ctlmem2, 0x36000);
  call("qgxCommandBufferWaitEvent", {O.cmdA.a(), O.evE.a(), 1, 5});
  update(O.cmdA, pm(1840), 0, 8, cc);
  u64 a2 = end(O.cmdA);
  held = order_submit(O.cmdA, a2);
  check(held && pb(1840)[0] == 0, "a wait for a CPU signal is held");
  call("qgxEventSignal", {O.evE.a(), 0, 5});
  check(all(1840, 8, 0xCC), "the CPU signal lets it on");
  n_objects += 4;

  call("qgxCommandBufferFinalize", {O.cmdA.a()});
  call("qgxCommandBufferFinalize", {O.cmdB.a()});
  call("qgxEventFinalize", {O.evE.a()});
  call("qgxEventFinalize", {O.evF.a()});
}

// Both also use the recording entries and the queue of the earlier groups.
const char *const needs_effects[] = {"qgxQueueInitialize",
                                     "qgxQueueSubmitCommands",
                                     "qgxQueueFenceSync",
                                     "qgxSyncWait",
                                     "qgxEventGetValue",
                                     "qgxCommandBufferInitialize",
                                     "qgxCommandBufferBeginRecording",
                                     "qgxCommandBufferEndRecording",
                                     "qgxCommandBufferSignalEvent",
                                     "qgxCommandBufferUpdateUniformBuffer",
                                     "qgxCommandBufferCopyBufferToBuffer",
                                     "qgxCommandBufferReportCounter",
                                     "qgxCommandBufferFinalize",
                                     nullptr};
const char *const needs_order[] = {"qgxEventInitialize",
                                   "qgxEventSignal",
                                   "qgxEventFinalize",
                                   "qgxCommandBufferInitialize",
                                   "qgxCommandBufferBeginRecording",
                                   "qgxCommandBufferEndRecording",
                                   "qgxCommandBufferSignalEvent",
                                   "qgxCommandBufferUpdateUniformBuffer",
                                   "qgxCommandBufferCopyBufferToBuffer",
                                   "qgxCommandBufferFinalize",
                                   nullptr};

}  // namespace

const Group command_groups[] = {
    record_group,
    inline_group,
    {"null back-end effects", probe_null_effects, needs_effects},
    {"queue order", probe_queue_order, needs_order},
};
const int n_command_groups = sizeof command_groups / sizeof command_groups[0];

}  // namespace qprobe
