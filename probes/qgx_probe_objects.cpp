// --probe-qgx object groups: the device and memory pools, buffers, and syncs, events and the
// queue, each written into the game's own objects and read back.
#include <cstring>

#include "core/boot/gamelib.h"
#include "gfx/qgx/api/qgx_api_core_int.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/api/qgx_pool.h"
#include "gfx/qgx/api/qgx_sync.h"
#include "probes/qgx_probe_int.h"

namespace qprobe {
namespace {

constexpr u32 CPU_NO_ACCESS = QGX_MEMORY_POOL_FLAGS_CPU_NO_ACCESS;
constexpr u32 CPU_CACHED = QGX_MEMORY_POOL_FLAGS_CPU_CACHED;
constexpr u32 GPU_CACHED = 0x20;
constexpr u32 PHYSICAL = QGX_MEMORY_POOL_FLAGS_PHYSICAL;
constexpr u32 VIRTUAL = QGX_MEMORY_POOL_FLAGS_VIRTUAL;

// True from 0x8000000000 up to 0x8FFFFFFFFF, the 64 GiB in which the front end places physical and
// virtual pools.
bool in_window(u64 a) { return (a >> 36) == 8; }

// Has to run first: it leaves the device, O.pool, O.gpool and O.gbase ready for the groups after
// it. O.vpool is finalized again before the end.
void probe_device_and_pools(void) {
  call("qgxDeviceBuilderSetDefaults", {O.devb.a()});
  check(call_b("qgxDeviceInitialize", {O.dev.a(), O.devb.a()}), "DeviceInitialize");
  // The device's answers depend on the game version, which only the game code names; without
  // it both versions' tables must give the answers the game relies on.
  if (rt_game_try()) {
    // Preset to -1, so a query that writes nothing fails the check.
    i32 abi[2] = {-1, -1};
    call("qgxDeviceGetInteger", {O.dev.a(), 0, A(&abi[0])});
    call("qgxDeviceGetInteger", {O.dev.a(), 1, A(&abi[1])});
    check(abi[0] == 231 && abi[1] >= 16, "device ABI %d.%d", abi[0], abi[1]);
  } else {
    for (int version : {100, 180}) {
      i32 a = qgx_device_integer(version, 0), b = qgx_device_integer(version, 1);
      check(a == 231 && b >= 16, "device ABI %d.%d", a, b);
    }
  }

  // A pool over the game's own storage: that storage is its CPU view and its address.
  const u64 pmem = A(O.pmem);
  check(make_pool(O.pool, pmem, 0x40000, CPU_CACHED | GPU_CACHED), "CPU-visible pool");
  const pool_t *pr = O.pool.rec<pool_t>();
  check(pr->magic == QGX_POOL_MAGIC && pr->mem == pmem && pr->size == 0x40000, "pool fields");
  check(call("qgxMemoryPoolGetFlags", {O.pool.a()}) == (CPU_CACHED | GPU_CACHED), "pool flags");
  check(call("qgxMemoryPoolMap", {O.pool.a()}) == pmem && call("qgxMemoryPoolGetBufferAddress", {O.pool.a()}) == pmem,
        "pool map and address are the guest storage");
  check(call("qgxMemoryPoolGetSize", {O.pool.a()}) == 0x40000, "pool size");
  // The second range starts inside the pool but ends at 0x40008, 8 bytes past its end, so the
  // lookup must find nothing.
  check(qgx_pool_find(pmem + 256, 512) == pr && !qgx_pool_find(pmem + 0x3FFF8, 16), "pool index");
  // A tally kept by hand for the summary line; the verdict of the run rests on failures alone.
  n_objects += 6;

  // O.bad takes the refused attempts, so the pools that later groups use stay untouched.
  check(!make_pool(O.bad, 0, 0x10000, CPU_CACHED), "a pool without storage is refused");
  check(!make_pool(O.bad, A(O.gmem), 0x20000, PHYSICAL | VIRTUAL), "PHYSICAL | VIRTUAL is refused");
  check(!make_pool(O.bad, A(O.gmem), 0x1800, PHYSICAL | CPU_NO_ACCESS), "a physical pool of 0x1800 bytes is refused");
  n_objects += 3;

  // Physical pools live in the GPU window and have no CPU view.
  check(make_pool(O.gpool, A(O.gmem), 0x20000, PHYSICAL | GPU_CACHED | CPU_NO_ACCESS), "physical pool");
  const pool_t *gr = O.gpool.rec<pool_t>();
  // Kept for probe_buffers, which expects a buffer's address to be this base plus its offset.
  O.gbase = gr->mem;
  // A physical pool has two addresses: mem is the one in the GPU window, game_mem the storage the
  // game handed over.
  check(in_window(gr->mem) && gr->game_mem == A(O.gmem) && gr->span == 0x20000,
        "physical pool placed in the GPU window");
  check(call("qgxMemoryPoolMap", {O.gpool.a()}) == 0, "a CPU_NO_ACCESS pool has no CPU view");
  check(call("qgxMemoryPoolGetBufferAddress", {O.gpool.a()}) == gr->mem, "GPU address of the physical pool");

  // Virtual pools take 64 KiB-aligned mappings from physical pools only.
  check(make_pool(O.vpool, 0, 0x40000, VIRTUAL | CPU_NO_ACCESS), "virtual pool");
  // The first entry maps 64 KiB from the physical pool; the second names no pool and so unmaps the
  // same range. Passing both in one call checks that entries are applied in order.
  qgx_mapping_t m[2] = {{O.gpool.a(), 0, 0x10000, 0x10000, 0, 0}, {0, 0, 0x10000, 0x10000, 0, 0}};
  check(call_b("qgxMemoryPoolMapVirtual", {O.vpool.a(), 1, A(m)}), "map 64 KiB into the virtual pool");
  check(call_b("qgxMemoryPoolMapVirtual", {O.vpool.a(), 2, A(m)}), "map then unmap");
  // Each request breaks one rule: 256 is no multiple of 64 KiB, 0x30000 + 0x20000 is 0x50000 and
  // passes the 0x40000 bytes of the virtual pool, and O.pool was not made with PHYSICAL.
  const qgx_mapping_t invalid[3] = {{O.gpool.a(), 0, 256, 0x10000, 0, 0},
                                    {O.gpool.a(), 0, 0x30000, 0x20000, 0, 0},
                                    {O.pool.a(), 0, 0, 0x10000, 0, 0}};
  for (int i = 0; i < 3; ++i)
    check(!call_b("qgxMemoryPoolMapVirtual", {O.vpool.a(), 1, A(&invalid[i])}), "invalid mapping request %d accepted", i);
  const pool_t *vr = O.vpool.rec<pool_t>();
  // Saved before finalizing, which clears the record that vr points to. The same record is filled
  // again by the second make_pool, so vr then shows the new address.
  const u64 window = vr->mem;
  call("qgxMemoryPoolFinalize", {O.vpool.a()});
  check(vr->magic == 0 && !in_window(vr->mem), "virtual pool finalized");
  bool again = make_pool(O.vpool, 0, 0x40000, VIRTUAL | CPU_NO_ACCESS);
  check(again && vr->mem == window, "the freed window range is reused");
  // Finalized only if it was made, which gives the window range back.
  if (again) call("qgxMemoryPoolFinalize", {O.vpool.a()});
  n_objects += 9;
}

// Refills the shared builder O.bufb for one buffer; the caller then runs BufferInitialize, where a
// bad range is refused.
void buffer_storage(u64 pool, i64 off, u64 size) {
  call("qgxBufferBuilderSetDevice", {O.bufb.a(), O.dev.a()});
  call("qgxBufferBuilderSetDefaults", {O.bufb.a()});
  call("qgxBufferBuilderSetStorage", {O.bufb.a(), pool, (u64)off, size});
}

void probe_buffers(void) {
  const u64 pmem = A(O.pmem);
  buffer_storage(O.pool.a(), 256, 512);
  check(call_b("qgxBufferInitialize", {O.buf.a(), O.bufb.a()}), "BufferInitialize");
  u64 addr = call("qgxBufferGetAddress", {O.buf.a()}), map = call("qgxBufferMap", {O.buf.a()});
  check(addr == pmem + 256 && map == pmem + 256, "buffer address and map are pool storage + offset (%#llx, %#llx)",
        (unsigned long long)addr, (unsigned long long)map);
  check(call("qgxBufferGetSize", {O.buf.a()}) == 512 && call("qgxBufferGetMemoryOffset", {O.buf.a()}) == 256 &&
            call("qgxBufferGetMemoryPool", {O.buf.a()}) == O.pool.a(),
        "buffer size, offset and pool");
  call("qgxBufferFlushMappedRange", {O.buf.a(), 0, 512});
  // 0x3FF00 + 512 is 0x40100, 256 bytes past the end of the pool.
  buffer_storage(O.pool.a(), 0x3FF00, 512);
  check(!call_b("qgxBufferInitialize", {O.buf.a(), O.bufb.a()}), "a buffer past the end of its pool is refused");
  buffer_storage(O.pool.a(), 256, 512);
  // The attempt before was refused, so the buffer is made once more to give BufferFinalize a live
  // object to clear.
  call("qgxBufferInitialize", {O.buf.a(), O.bufb.a()});
  call("qgxBufferFinalize", {O.buf.a()});
  u32 first;
  memcpy(&first, O.buf.b, 4);
  check(first == 0, "BufferFinalize clears the object");
  // This buffer is not finalized here, unlike O.buf.
  buffer_storage(O.gpool.a(), 4096, 1024);
  check(call_b("qgxBufferInitialize", {O.gbuf.a(), O.bufb.a()}), "buffer in a GPU-window pool");
  check(call("qgxBufferMap", {O.gbuf.a()}) == 0 && call("qgxBufferGetAddress", {O.gbuf.a()}) == O.gbase + 4096,
        "a GPU-window buffer has no CPU view and a window address");
  n_objects += 7;
}

void probe_sync_events(void) {
  check(call_b("qgxSyncInitialize", {O.syncs.a(), O.dev.a()}), "SyncInitialize");
  // 2 is the timeout result of SyncWait, also expected for the unreachable fence below.
  check(call("qgxSyncWait", {O.syncs.a(), 1000}) == 2, "a sync never fenced times out at once");
  call("qgxSyncInitialize", {O.sync_future.a(), O.dev.a()});
  // Marked fenced with a fence far beyond every submit so far.
  O.sync_future.rec<sync_t>()->fenced = QGX_SYNC_FENCED;
  // Written straight into the record, since no API call yields such a state. Nothing is submitted
  // before the wait, so the last fence stays 100 short of this value.
  O.sync_future.rec<sync_t>()->fence = qgx_fence_last() + 100;
  check(call("qgxSyncWait", {O.sync_future.a(), 1000000}) == 2, "a fence value that was never submitted is never reached");
  call("qgxSyncFinalize", {O.sync_future.a()});
  check(O.sync_future.rec<u32>()[0] == 0, "SyncFinalize");

  call("qgxEventBuilderSetDefaults", {O.evb.a()});
  call("qgxEventBuilderSetStorage", {O.evb.a(), O.pool.a(), 0});
  check(call_b("qgxEventInitialize", {O.ev.a(), O.evb.a()}), "EventInitialize");
  // The event sits at offset 0 of O.pool, whose storage is O.pmem, so the pointer must be the
  // start of that memory.
  check(O.ev.rec<ev_t>()->val == (u32 *)O.pmem, "the event value lives in pool storage");
  check((u32)call("qgxEventGetValue", {O.ev.a()}) == 0, "a new event reads 0");
  call("qgxEventSignal", {O.ev.a(), 0, 7});
  u32 word;
  // Read from memory directly, to show that the signal reached the pool and not just a copy that
  // EventGetValue reports.
  memcpy(&word, O.pmem, 4);
  check((u32)call("qgxEventGetValue", {O.ev.a()}) == 7 && word == 7, "EventSignal WRITE");
  // Operation 0 stores the value and 1 adds to it, so 7 + 3 gives 10.
  call("qgxEventSignal", {O.ev.a(), 1, 3});
  check((u32)call("qgxEventGetValue", {O.ev.a()}) == 10, "EventSignal ADD");
  // Back to 0, so the first word of the shared pool storage is not left at 10.
  call("qgxEventSignal", {O.ev.a(), 0, 0});
  call("qgxEventBuilderSetStorage", {O.evb.a(), O.gpool.a(), 0});
  bool ev2 = call_b("qgxEventInitialize", {O.ev2.a(), O.evb.a()});
  call("qgxEventFinalize", {O.ev2.a()});
  // Finalize has already run on the refused event, so the result was saved in ev2 beforehand.
  check(!ev2, "an event in a GPU-window pool is refused");

  call("qgxQueueBuilderSetDevice", {O.queueb.a(), O.dev.a()});
  call("qgxQueueBuilderSetDefaults", {O.queueb.a()});
  check(call("qgxQueueBuilderGetQueueMemorySize", {O.queueb.a()}) == 0x54000, "queue memory size");
  // The queue stays alive for the command groups; probe_main finalizes it after them, before the
  // device.
  check(call_b("qgxQueueInitialize", {O.queue.a(), O.queueb.a()}), "QueueInitialize");
  n_objects += 11;
}

// run_groups reads each list up to its nullptr and skips the group, with a failure, at a name
// without its own implementation. The lists do not hold every entry a group calls, so a new call
// to an entry that may still be a default body belongs here too.
const char *const needs_pools[] = {"qgxDeviceInitialize", "qgxMemoryPoolInitialize", "qgxMemoryPoolMapVirtual",
                                   "qgxMemoryPoolGetSize", nullptr};
const char *const needs_buffers[] = {"qgxBufferInitialize", "qgxBufferFinalize", nullptr};
const char *const needs_sync[] = {"qgxSyncInitialize", "qgxSyncWait",        "qgxSyncFinalize",
                                  "qgxEventInitialize", "qgxEventGetValue",  "qgxEventSignal",
                                  "qgxEventFinalize",  "qgxQueueInitialize", "qgxQueueBuilderGetQueueMemorySize",
                                  nullptr};

}  // namespace

// The texture, sampler and window groups take their places here once their objects exist.
const Group object_groups[] = {
    {"device and pools", probe_device_and_pools, needs_pools},
    {"buffers", probe_buffers, needs_buffers},
    {"textures", probe_textures, needs_textures},
    {"samplers", probe_samplers, needs_samplers},
    {"second generation", probe_gen2, needs_gen2},
    {"syncs, events and queue", probe_sync_events, needs_sync},
    {"window", probe_window, needs_window},
};
// Counted here because other files see the array only as an extern of unknown length.
const int n_object_groups = sizeof object_groups / sizeof object_groups[0];

}  // namespace qprobe
