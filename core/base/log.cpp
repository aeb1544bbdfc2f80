// The log: every line goes to standard error at once and, in a normal game run, to
// logs/kzv.log in the game folder. Lines from before the file opens wait in a fixed buffer.
#include <atomic>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/base/log_internal.h"
#include "platform/platform.h"


const char rt_port_version[] = "0.2.2c";

namespace {

enum { LOG_EARLY = 0, LOG_FILE = 1, LOG_OFF = 2 };

constexpr size_t kEarly = 32768;
constexpr u64 kFileCap = 67108864;
// Set in the early claim counter when the early phase ends: a writer whose claim carries it
// came too late for the buffer and writes where the log now goes instead.
constexpr u64 kEarlyClosed = 1ull << 62;

std::atomic<int> g_log_state{LOG_EARLY};
char g_log_early[kEarly];
std::atomic<u64> g_log_early_n;     // bytes claimed (with kEarlyClosed once closed)
std::atomic<u64> g_log_early_done;  // bytes of finished claims, copied or dropped
std::atomic<u64> g_log_early_kept;  // bytes copied; the kept lines are always a prefix
PlatAppend *g_log_file;
char g_log_path[3072];
std::atomic<u64> g_log_bytes;

// Functions run at a fatal exit (rt_on_fatal); constant-initialised, so registering from a
// static constructor of another file is safe.
constexpr int kFatalHooks = 8;
void (*g_fatal_hook[kFatalHooks])(void);
std::atomic<int> g_fatal_hooks{0};

const char kCapNotice[] = "[host] log: the file reached 64 MiB, the rest of this run goes to stderr only\n";

void write_file(const char *p, size_t n) {
  u64 at = g_log_bytes.fetch_add(n);
  // A failed write cannot be logged anywhere but standard error, which has the line already.
  if (at + n <= kFileCap) {
    (void)plat_append_write(g_log_file, p, n);
  } else if (at <= kFileCap) {
    (void)plat_append_write(g_log_file, kCapNotice, sizeof kCapNotice - 1);
  }
}

// Waits for log_open to decide where the log goes after the early phase.
int settled_state() {
  int s;
  while ((s = g_log_state.load(std::memory_order_acquire)) == LOG_EARLY) plat_yield();
  return s;
}

// One generation up. When it cannot move, going on would overwrite it with the next one or
// start kzv.log over on top of the last run's log, so the rotation stops there.
bool moved_up(const char *from, const char *to) {
  if (!plat_file_exists(from) || plat_file_replace(from, to)) return true;
  rt_log("log: cannot move %s to %s; the older logs are kept and this run logs to standard error only",
         from, to);
  return false;
}

// false when a generation could not move up: then kzv.log must not be opened.
bool rotate(const char *dir) {
  char from[3100], to[3100];
  for (int k = 3; k >= 1; --k) {
    snprintf(from, sizeof from, "%s/kzv.%d.log", dir, k);
    snprintf(to, sizeof to, "%s/kzv.%d.log", dir, k + 1);
    if (!moved_up(from, to)) return false;
  }
  snprintf(from, sizeof from, "%s/kzv.log", dir);
  snprintf(to, sizeof to, "%s/kzv.1.log", dir);
  return moved_up(from, to);
}

}  // namespace

void rt_log_raw(const char *p, size_t n) {
  if (!p || n == 0) return;
  (void)plat_stderr_write(p, n);  // a refused standard error has nowhere to be reported
  int s = g_log_state.load(std::memory_order_acquire);
  if (s == LOG_EARLY) {
    u64 at = g_log_early_n.fetch_add(n);
    if (!(at & kEarlyClosed)) {
      if (at + n <= kEarly) {
        memcpy(g_log_early + at, p, n);
        g_log_early_kept.fetch_add(n);
      }
      g_log_early_done.fetch_add(n, std::memory_order_release);
      return;
    }
    s = settled_state();
  }
  if (s == LOG_FILE) write_file(p, n);
}

void rt_vlogf(const char *fmt, va_list ap) {
  char buf[2048];
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  if (n <= 0) return;
  rt_log_raw(buf, (size_t)n < sizeof buf ? (size_t)n : sizeof buf - 1);
}

void rt_logf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  rt_vlogf(fmt, ap);
  va_end(ap);
}

namespace {

void vlog_line(const char *fmt, va_list ap) {
  char buf[2048];
  memcpy(buf, "[host] ", 7);
  int n = vsnprintf(buf + 7, 2040, fmt, ap);
  size_t len = n < 0 ? 0 : (size_t)n > 2039 ? 2039 : (size_t)n;
  buf[7 + len] = '\n';
  rt_log_raw(buf, 8 + len);
}

[[noreturn]] void vfatal(const char *fmt, va_list ap) {
  rt_log_raw("FATAL: ", 7);
  rt_vlogf(fmt, ap);
  rt_log_raw("\n", 1);
  u64 resident = 0, priv = 0;
  plat_process_memory(&resident, &priv);
  float used = 0, total = 0, proc = 0;
  plat_mem_info(&used, &total, &proc);
  rt_log("FATAL: memory: process %.0f MiB resident, %.0f MiB private; system %.0f of %.0f MiB in use",
         resident / 1048576.0, priv / 1048576.0, (double)used, (double)total);
  fflush(stdout);
  fflush(stderr);
  int hooks = g_fatal_hooks.load(std::memory_order_acquire);
  for (int i = 0; i < hooks; ++i) g_fatal_hook[i]();
  plat_exit(70);
}

// The platform layer sits below the log and cannot call it; it logs through this sink instead,
// so its lines share the early buffer, the file and the fatal end with the runtime's own. It is
// installed before every constructor of default priority, so no platform line comes before it.
const PlatLogSink kPlatSink = {vlog_line, vfatal};

__attribute__((constructor(101))) void install_plat_sink(void) { plat_log_sink(&kPlatSink); }

}  // namespace

void rt_log(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vlog_line(fmt, ap);
  va_end(ap);
}

const char *rt_log_path(void) {
  return g_log_state.load(std::memory_order_acquire) == LOG_FILE ? g_log_path : nullptr;
}

void log_open(const char *mode) {
  PlatAppend *f = nullptr;
  char dir[3072];
  char err_path[4096];
  const char *game = mode ? nullptr : cfg_game_dir();
  // No file for a self-test or tool run, nor when standard error already goes to a file.
  if (!mode && !plat_stderr_path(err_path, sizeof err_path) && game && game[0] &&
      strlen(game) + 6 <= sizeof dir) {
    snprintf(dir, sizeof dir, "%s/logs", game);
    plat_file_mkdir_p(dir);
    snprintf(g_log_path, sizeof g_log_path, "%s/kzv.log", dir);
    if (rotate(dir)) f = plat_append_open(g_log_path);
  }
  // End the early phase: claims made from now on see the flag and wait for the state below.
  u64 claimed = g_log_early_n.fetch_or(kEarlyClosed);
  while (g_log_early_done.load(std::memory_order_acquire) != claimed) plat_yield();
  if (f) {
    u64 kept = g_log_early_kept.load();
    g_log_file = f;
    // The early lines went to standard error already; a failed copy cannot be logged elsewhere.
    if (kept) (void)plat_append_write(f, g_log_early, kept);
    g_log_bytes.store(kept);
    g_log_state.store(LOG_FILE, std::memory_order_release);
    rt_log("log: %s (Torvale PC %s)", g_log_path, rt_port_version);
  } else {
    g_log_state.store(LOG_OFF, std::memory_order_release);
  }
}

void log_test_reset(void) {
  g_log_state.store(LOG_EARLY);
  g_log_early_n.store(0);
  g_log_early_done.store(0);
  g_log_early_kept.store(0);
  g_log_bytes.store(0);
  g_log_file = nullptr;
  g_log_path[0] = 0;
}

void log_test_set_file_bytes(u64 n) { g_log_bytes.store(n); }

void rt_on_fatal(void (*fn)(void)) {
  int i = g_fatal_hooks.load(std::memory_order_relaxed);
  if (i >= kFatalHooks) rt_fatal("log: more than %d functions to run at a fatal exit", kFatalHooks);
  g_fatal_hook[i] = fn;
  g_fatal_hooks.store(i + 1, std::memory_order_release);
}

void rt_fatal(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfatal(fmt, ap);
}
