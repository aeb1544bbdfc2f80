// The import census: calls from main into the SDK modules, counted by the function-entry hook
// on every guest thread at once (slots claimed by compare-and-swap, counts by atomic adds).
#include "core/diag/impcensus.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/boot/gamelib.h"
#include "core/boot/ldr.h"
#include "core/diag/impcensus_int.h"
#include "core/diag/seqwatch_int.h"
#include "cpu/fnprof.h"
#include "platform/plat_file.h"

namespace {

using ull = unsigned long long;

constexpr int SLOTS = 8192;

// One callee is spread over the same index of keys, calls and first_frame. A key of 0 marks a free
// slot; once claimed, a key stays until impcensus_test_reset, so a probe may stop at the first
// free slot.
struct Census {
  u64 main_lo, main_hi;
  char out_path[1024];
  std::atomic<int> on;
  std::atomic<int> written;
  std::atomic<u64> keys[SLOTS];
  std::atomic<u64> calls[SLOTS];
  std::atomic<u64> first_frame[SLOTS];
  u64 (*frames)(void);
};
Census cen;

}  // namespace

// The range, path and frame source are stored before on is released, and the hook comes last, so a
// counting thread sees them complete. The table is not cleared here: a restart without
// impcensus_test_reset adds to the old counts.
void impcensus_start(u64 main_lo, u64 main_hi, const char *path, u64 (*frames)(void)) {
  cen.main_lo = main_lo;
  cen.main_hi = main_hi;
  snprintf(cen.out_path, sizeof cen.out_path, "%s", path);
  cen.frames = frames;
  cen.written.store(0);
  cen.on.store(1, std::memory_order_release);
  fnprof_census.store(impcensus_hit, std::memory_order_release);
  rt_log("impcensus: counting calls from main into the SDK modules (KZV_IMPORT_CENSUS=%s)", path);
}

void impcensus_init(void) {
  const char *path = cfg_get("KZV_IMPORT_CENSUS");
  if (!path || !*path) return;
  const RtLoaded *m = ldr_module(0);
  if (!m || strcmp(m->name, "main") != 0) rt_fatal("impcensus: module 0 is %s, not main", m ? m->name : "missing");
  impcensus_start(m->base, m->base + m->size, path, impcensus_frames);
  // Every normal end (the game's exit, a timed run, a closed window) writes the table, also
  // while the exit reports have no writer of their own.
  rt_on_exit(impcensus_write);
  rt_fnprof_set(1);
}

u64 impcensus_frames(void) { return seqw.frame.load(std::memory_order_relaxed); }

void impcensus_hit(u64 addr, u64 lr) {
  if (!cen.on.load(std::memory_order_acquire)) return;
  // With main at 0x1000 to 0x5000, a call returning to 0x2000 counts for target 0x9000 but not for
  // 0x3000. Calls between SDK modules fail the return address test.
  if ((addr >= cen.main_lo && addr < cen.main_hi) || lr < cen.main_lo || lr >= cen.main_hi) return;
  // The multiplier is odd and SLOTS a power of two, so neighbouring word addresses start at
  // different slots: 0x1000 at 1024, 0x1004 at 7601.
  u32 s = (u32)((u32)((u32)addr >> 2) * 6577u) % SLOTS;
  for (int i = 0; i < SLOTS; ++i, s = (s + 1) % SLOTS) {
    u64 k = cen.keys[s].load(std::memory_order_acquire);
    if (!k) {
      u64 want = 0;
      if (cen.keys[s].compare_exchange_strong(want, addr, std::memory_order_acq_rel)) {
        cen.first_frame[s].store(cen.frames ? cen.frames() : 0, std::memory_order_relaxed);
        k = addr;
      } else {
        // Another thread took the slot first, and the failed exchange left its key in want. If it
        // is the same callee, both threads count here; otherwise the probe moves on.
        k = want;
      }
    }
    if (k == addr) {
      cen.calls[s].fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
  // Reached only after a full round in which every slot held some other address.
  rt_fatal("impcensus: more than %d SDK functions called from main", SLOTS);
}

void impcensus_write(void) {
  // The exchange lets one caller through. The flag is set before the file is written, so a failed
  // write is not tried again.
  if (!cen.on.load(std::memory_order_acquire) || cen.written.exchange(1)) return;
  std::string out = "# module\toffset\tcalls\tfirst_frame\tsymbol (KZV_IMPORT_CENSUS, runtime/core/diag/impcensus)\n";
  int n = 0;
  for (int s = 0; s < SLOTS; ++s) {
    const u64 a = cen.keys[s].load(std::memory_order_acquire);
    if (!a) continue;
    char desc[512], module[256] = "?", sym[256] = "";
    ldr_describe(a, desc, sizeof desc);
    // "module+offset (symbol+distance)": module and offset before the parenthesis.
    unsigned long long off = 0;
    const char *plus = strchr(desc, '+');
    const char *paren = strchr(desc, '(');
    // "sdk+0x1a40 (Foo+0x8)" gives module sdk, offset 0x1a40 and symbol Foo+0x8. A plus sign found
    // only inside the parenthesis belongs to the symbol, so module stays "?" and the offset 0.
    if (plus && (!paren || plus < paren)) {
      snprintf(module, sizeof module, "%.*s", (int)(plus - desc), desc);
      off = strtoull(plus + 1, nullptr, 16);
    }
    int symlen = 0;
    if (paren) {
      // The last closing parenthesis is taken, so a symbol with its own, such as f(int)+0x8, stays
      // whole.
      const char *close = strrchr(paren, ')');
      symlen = close ? (int)(close - paren - 1) : (int)strlen(paren + 1);
      snprintf(sym, sizeof sym, "%.*s", symlen, paren + 1);
    }
    char line[1024];
    snprintf(line, sizeof line, "%s\t%#llx\t%llu\t%llu\t%s\n", module, off,
             (ull)cen.calls[s].load(std::memory_order_relaxed), (ull)cen.first_frame[s].load(std::memory_order_relaxed),
             sym);
    out += line;
    ++n;
  }
  if (!plat_file_write(cen.out_path, out.data(), out.size()))
    return (void)rt_log("impcensus: cannot write %s", cen.out_path);
  rt_log("impcensus: %d SDK functions called from main written to %s", n, cen.out_path);
}

// The hook and the flag go first, so that later function entries no longer count into the table
// being cleared.
void impcensus_test_reset(void) {
  fnprof_census.store(nullptr);
  cen.on.store(0);
  cen.written.store(0);
  for (int s = 0; s < SLOTS; ++s) cen.keys[s].store(0), cen.calls[s].store(0), cen.first_frame[s].store(0);
}
