// Who and where the program is, and how much memory it and the machine use.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/sys/posix_procfs_int.h"

extern "C" char __executable_start;

uintptr_t plat_exe_base(void) { return (uintptr_t)&__executable_start; }

int plat_exe_path(char *out, size_t cap) {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0 || n >= 2048 || (size_t)n + 1 > cap) return 0;
  memcpy(out, buf, (size_t)n);
  out[n] = 0;
  return 1;
}

int plat_module_of(uintptr_t addr, char *name, size_t cap, uintptr_t *base) {
  Dl_info info;
  if (!dladdr((void *)addr, &info) || !info.dli_fbase) return 0;
  const char *file = info.dli_fname ? info.dli_fname : "";
  const char *slash = strrchr(file, '/');
  if (slash) file = slash + 1;
  if (name && cap) snprintf(name, cap, "%s", file);
  if (base) *base = (uintptr_t)info.dli_fbase;
  return 1;
}

namespace {

// The kernel's id of the calling thread, asked once per thread: locks read it on every take. A
// forked child's thread has a new id, so the fork clears the forking thread's copy in the child.
thread_local u32 t_tid;

void forget_tid_in_child(void) { t_tid = 0; }

[[maybe_unused]] const int forget_registered = pthread_atfork(nullptr, nullptr, forget_tid_in_child);

[[gnu::cold, gnu::noinline]] u32 ask_tid(void) {
  t_tid = (u32)syscall(SYS_gettid);
  return t_tid;
}

}  // namespace

u32 plat_thread_id(void) {
  const u32 t = t_tid;
  return t ? t : ask_tid();
}

int plat_stderr_path(char *out, size_t cap) {
  struct stat st;
  if (fstat(2, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  char buf[4096];
  ssize_t n = readlink("/proc/self/fd/2", buf, sizeof buf - 1);
  if (n <= 0 || (size_t)n + 1 > cap) return 0;
  memcpy(out, buf, (size_t)n);
  out[n] = 0;
  return 1;
}

namespace {

// A "Key:   123 kB" value of a /proc file, in bytes; -1 when absent.
i64 proc_kb(const char *text, const char *key) {
  const char *p = text ? strstr(text, key) : nullptr;
  if (!p) return -1;
  p += strlen(key);
  while (*p == ' ' || *p == '\t' || *p == ':') ++p;
  return (i64)strtoll(p, nullptr, 10) * 1024;
}

}  // namespace

void plat_mem_info(float *used_mb, float *total_mb, float *proc_mb) {
  char mi[8192], st[8192];
  if (procfs_read("/proc/meminfo", mi, sizeof mi) < 0) mi[0] = 0;
  if (procfs_read("/proc/self/status", st, sizeof st) < 0) st[0] = 0;
  i64 total = proc_kb(mi, "MemTotal:"), avail = proc_kb(mi, "MemAvailable:");
  i64 rss = proc_kb(st, "VmRSS:");
  if (used_mb) *used_mb = (total >= 0 && avail >= 0) ? (float)((total - avail) >> 20) : -1.0f;
  if (total_mb) *total_mb = total >= 0 ? (float)(total >> 20) : -1.0f;
  if (proc_mb) *proc_mb = rss >= 0 ? (float)(rss >> 20) : -1.0f;
}

void plat_process_memory(u64 *resident, u64 *private_bytes) {
  char st[8192];
  if (procfs_read("/proc/self/status", st, sizeof st) < 0) st[0] = 0;
  i64 rss = proc_kb(st, "VmRSS:");
  // Private bytes: anonymous resident memory plus what is swapped out, the closest the kernel
  // offers to memory charged to this process alone.
  i64 anon = proc_kb(st, "RssAnon:"), swap = proc_kb(st, "VmSwap:");
  if (resident) *resident = rss > 0 ? (u64)rss : 0;
  if (private_bytes) *private_bytes = anon >= 0 ? (u64)anon + (u64)(swap > 0 ? swap : 0) : 0;
}
