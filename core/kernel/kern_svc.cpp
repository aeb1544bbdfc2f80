// The supervisor-call entry of the game code library, and the memory, process, debug and
// information calls. Calls that would talk to console services, and calls the game never makes,
// end the process with a message that names them.
#include <cstdio>
#include <cstring>

#include "core/base/host.h"
#include "core/boot/ldr.h"
#include "core/hack/hack.h"
#include "core/kernel/kern_diag_int.h"
#include "core/kernel/kern_int.h"
#include "core/memory/memory.h"
#include "cpu/exports.h"
#include "cpu/hostfn.h"

// Turns a guest supervisor call into host work on the registers in Cpu. rt_svc first yields if a
// waiter asked for it, then counts the host depth around svc_body, which offers the call to
// kern_svc and runs its own switch only when that declines. Handlers take arguments from c->x and
// write results back to the same registers, so inputs must be read before x0 and x1 are
// overwritten. A number that neither switch handles ends in svc_fatal, which logs the registers
// and a backtrace before stopping the process.
std::atomic<u64> g_svcs;
int (*kern_exit_flush)(void);
void (*svc_test_exit_hook)(int code);

namespace {

constexpr u64 PROGRAM_ID = 0x0500D7A1B2C84000ull;
constexpr u64 DEBUG_TEXT_MAX = 0x10000;

struct SvcName {
  u32 imm;
  const char *name;
};

// Only a lookup for messages: an entry does not make a call handled or unhandled. 0x36 is listed
// although kern_svc serves it, and 0x1F is not, so it prints as "unknown".
const SvcName kNames[] = {
    {0x13, "MapSharedMemory"},         {0x14, "UnmapSharedMemory"},
    {0x23, "SendAsyncRequestWithUserBuffer"}, {0x28, "ReturnFromException"},
    {0x2A, "FlushEntireDataCache"},    {0x2F, "GetLastThreadInfo"},
    {0x32, "SetThreadActivity"},       {0x33, "GetThreadContext3"},
    {0x36, "SynchronizePreemptionState"}, {0x40, "CreateSession"},
    {0x41, "AcceptSession"},           {0x43, "ReplyAndReceive"},
    {0x44, "ReplyAndReceiveWithUserBuffer"}, {0x48, "MapPhysicalMemoryUnsafe"},
    {0x49, "UnmapPhysicalMemoryUnsafe"}, {0x4B, "CreateCodeMemory"},
    {0x50, "CreateSharedMemory"},      {0x51, "MapTransferMemory"},
    {0x52, "UnmapTransferMemory"},     {0x70, "CreatePort"},
    {0x72, "ConnectToPort"},
};

// Zero until exception_page publishes its page; after that it does not change.
std::atomic<u64> g_exception_page;

const char *where(u64 pc, char *buf, size_t n) { return ldr_describe(pc, buf, n); }

// QueryMemory sees the main thread's stack as one stack region, and free regions stop at it.
void main_stack_view(u64 a, RtMemoryInfo *mi) {
  u64 mb, ms;
  kern_main_stack(&mb, &ms);
  if (!ms) return;
  u64 me = mb + ms;
  if (a >= mb && a < me) {
    *mi = {mb, ms, ST_STACK, 0, PERM_RW, 0, 0, 0};
    return;
  }
  if (mi->state != ST_FREE) return;
  u64 lo = mi->base, hi = mi->base + mi->size;
  // The part cut off is the one on the far side of the stack from a. With a stack at 0x8000-0x9000
  // inside a free region 0x1000-0x20000, a query at 0xA000 reports base 0x9000, size 0x17000, and
  // one at 0x2000 reports base 0x1000, size 0x7000.
  if (a >= me && lo < me) lo = me;
  if (a < mb && mb >= lo && mb < hi) hi = mb;
  mi->base = lo;
  mi->size = hi - lo;
}

void query_memory(Cpu *c) {
  u64 out = c->x[0], a = c->x[2];
  RtMemoryInfo mi = {};
  u32 r = mem_query(a, &mi);
  main_stack_view(a, &mi);
  // A failed query leaves guest memory untouched, and a null output pointer skips the copy but
  // still returns the result code.
  if (r == 0 && out) {
    static_assert(sizeof(RtMemoryInfo) == 40, "the guest record is 40 bytes");
    memcpy(reinterpret_cast<void *>(out), &mi, sizeof mi);
  }
  c->x[0] = r;
  c->x[1] = 0;
}

void map_memory(Cpu *c) {
  u64 dst = c->x[0], src = c->x[1], n = c->x[2];
  u64 mb, ms;
  kern_main_stack(&mb, &ms);
  // Both ranges are half open, so touching is allowed. With a stack at 0x8000-0x9000, mapping
  // 0x1000 bytes at 0x7000 ends exactly at 0x8000 and passes; 0x2000 bytes there overlap and are
  // refused before mem_map sees them.
  if (ms && dst < mb + ms && dst + n > mb) {
    c->x[0] = KERN_ERR_STACK;
    return;
  }
  c->x[0] = mem_map(dst, src, n);
}

void exit_process(Cpu *c, u64 pc) {
  char at[160];
  rt_log("guest ExitProcess at %s; exiting", where(pc, at, sizeof at));
  // A test that replaces the exit keeps the process: nothing is finished for it.
  if (!svc_test_exit_hook) rt_exit_run();
  int code = 0;
  // The hook is optional and returns zero on failure. Without one the exit code stays 0.
  if (kern_exit_flush && !kern_exit_flush()) {
    code = KERN_EXIT_SAVE_FAILED;
    rt_log("kernel: ExitProcess: the final save flush FAILED; the last saved progress may be lost; "
           "exiting with code %d",
           code);
  }
  // Comes after the save flush and its message, so whatever they left in stdio buffers is written
  // too.
  fflush(nullptr);
  if (svc_test_exit_hook) {
    svc_test_exit_hook(code);
    return;
  }
  plat_exit(code);
}

void break_call(Cpu *c, u32 imm, u64 pc) {
  u64 reason = c->x[0], info = c->x[1], size = c->x[2];
  u32 result = 0;
  // The guest's result word is read only when at least 4 bytes are given and readable; otherwise
  // the log shows 0 instead of the host faulting on a bad pointer.
  if (info && size > 3 && plat_mem_readable(info, 4)) memcpy(&result, reinterpret_cast<void *>(info), 4);
  char at[160];
  rt_log("guest Break reason %#llx result %#x at %s", (unsigned long long)reason, result, where(pc, at, sizeof at));
  // Bit 31 of the reason marks a break the guest continues from: it is logged and returns 0.
  // Without that bit the process ends.
  if (reason & 0x80000000ull) {
    c->x[0] = 0;
    return;
  }
  svc_fatal(c, imm, pc, "Break (the SDK aborted)");
}

void debug_output(Cpu *c, u32 imm, u64 pc) {
  u64 n = c->x[1];
  if (n > DEBUG_TEXT_MAX) svc_fatal(c, imm, pc, "debug string longer than 64 KiB");
  // An empty string never touches the pointer in x0, so it may be null.
  if (n) {
    fflush(stdout);
    rt_log_raw(reinterpret_cast<const char *>(c->x[0]), (size_t)n);
  }
  c->x[0] = 0;
}

u64 exception_page(void) {
  u64 p = g_exception_page.load(std::memory_order_acquire);
  if (p) return p;
  void *fresh = mem_kernel_alloc(4096, 4096);
  u64 expect = 0;
  // Two threads can both find zero and allocate. The exchange lets one page win; on failure it
  // loads the winner's address into expect, so the loser frees its own page and both return the
  // same one.
  if (g_exception_page.compare_exchange_strong(expect, (u64)(uintptr_t)fresh)) return (u64)(uintptr_t)fresh;
  mem_kernel_free(fresh, 4096);
  return expect;
}

void get_info(Cpu *c, u32 imm, u64 pc) {
  u32 id = (u32)c->x[1];
  u64 v = 0;
  // mem_info gets the first say; the switch answers only ids it declines. An id unknown to both is
  // fatal rather than an error code to the guest.
  if (!mem_info(id, &v)) {
    switch (id) {
      case 0: v = 63; break;
      case 1: v = 0x0FFFFFFFF0000000ull; break;
      case 8:
      case 10: v = 0; break;
      case 11:
        // A fixed seed makes the entropy repeatable too.
        if (!seed_random(c->x[3], &v) && !plat_random(&v, sizeof v))
          rt_fatal("GetInfo 11: no random bytes from the system");
        break;
      case 18: v = PROGRAM_ID; break;
      case 20: v = exception_page(); break;
      case 23: v = 1; break;
      default: {
        char why[96];
        snprintf(why, sizeof why, "GetInfo id %u (handle %#x, sub id %#llx)", id, (u32)c->x[2],
                 (unsigned long long)c->x[3]);
        svc_fatal(c, imm, pc, why);
      }
    }
  }
  c->x[0] = 0;
  c->x[1] = v;
}

void svc_body(Cpu *c, u32 imm, u64 pc) {
  g_svcs.fetch_add(1, std::memory_order_relaxed);
  if (rt_trace & RT_TRACE_SVC) {
    char at[160];
    rt_log("svc %#x at %s x0=%#llx x1=%#llx x2=%#llx x3=%#llx", imm, where(pc, at, sizeof at),
           (unsigned long long)c->x[0], (unsigned long long)c->x[1], (unsigned long long)c->x[2],
           (unsigned long long)c->x[3]);
  }
  // A number kern_svc handles never reaches the switch below, so a case added here for such a
  // number would have no effect.
  if (kern_svc(c, imm)) return;
  switch (imm) {
    case 0x01: {
      u64 base = 0;
      u32 r = mem_set_heap_size(c->x[1], &base);
      c->x[0] = r;
      // x1 receives the heap base only on success; on failure it still holds the requested size.
      if (r == 0) c->x[1] = base;
      return;
    }
    case 0x02: c->x[0] = mem_set_permission(c->x[0], c->x[1], (u32)c->x[2]); return;
    case 0x03: c->x[0] = mem_set_attribute(c->x[0], c->x[1], (u32)c->x[2], (u32)c->x[3]); return;
    case 0x04: map_memory(c); return;
    case 0x05: c->x[0] = mem_unmap(c->x[0], c->x[1], c->x[2]); return;
    case 0x06: query_memory(c); return;
    case 0x07: exit_process(c, pc); return;
    case 0x1F:
    case 0x21:
    case 0x22: svc_fatal(c, imm, pc, "IPC to a console service: replace its SDK call by name");
    case 0x26: break_call(c, imm, pc); return;
    case 0x27: debug_output(c, imm, pc); return;
    case 0x29: get_info(c, imm, pc); return;
    case 0x2C: c->x[0] = mem_map_physical(c->x[0], c->x[1]); return;
    case 0x2D: c->x[0] = mem_unmap_physical(c->x[0], c->x[1]); return;
    default: svc_fatal(c, imm, pc, "not implemented");
  }
}

}  // namespace

const char *svc_name(u32 imm) {
  for (const SvcName &n : kNames) {
    if (n.imm == imm) return n.name;
  }
  return "unknown";
}

void svc_fatal(Cpu *c, u32 imm, u64 pc, const char *why) {
  fflush(stdout);
  char at[160];
  const char *name = svc_name(imm);
  rt_logf("FATAL: svc #%#x %s at %s: %s\n  x0 %#llx x1 %#llx x2 %#llx x3 %#llx\n", imm, name,
          where(pc, at, sizeof at), why, (unsigned long long)c->x[0], (unsigned long long)c->x[1],
          (unsigned long long)c->x[2], (unsigned long long)c->x[3]);
  kern_backtrace(c);
  rt_fatal("svc #%#x %s is not implemented", imm, name);
}

void rt_stats(RtStats *out) {
  out->svcs = g_svcs.load(std::memory_order_relaxed);
  out->threads = kern_threads_created();
  out->host_calls = hostfn_calls();
}

extern "C" void rt_svc(Cpu *c, u32 imm, u64 pc) {
  RtThread *t = c->thread;
  // Runs before the depth is raised, so a yield that was already requested happens before the
  // call's work begins.
  if (t && load_i(&t->preempt)) checkpoint_on(t);
  if (t && dg_on()) __atomic_store_n(&t->dg_svc, imm, __ATOMIC_RELAXED);
  if (kern_host_track && t) {
    // Only the thread itself writes its depth; a waiter reads it atomically to decide whether
    // the thread may be interrupted.
    store_i(&t->host_depth, t->host_depth + 1);
    svc_body(c, imm, pc);
    // c->thread is read again after the body, so the decrement goes to the thread that c belongs
    // to at that point.
    RtThread *now = c->thread;
    int depth = now->host_depth - 1;
    store_i(&now->host_depth, depth);
    // While the depth is above zero ap_try only retries, so a request made during the call is
    // picked up here. Calls can nest: going from 2 to 1 does nothing, and only the step from 1 to
    // 0 checks preempt. The lowered depth is stored before that check.
    if (depth == 0 && load_i(&now->preempt)) kern_host_left(now);
    return;
  }
  svc_body(c, imm, pc);
}
