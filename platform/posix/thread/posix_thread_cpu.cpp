// Processors, affinity, priority and CPU time of host threads.
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/plat_thread.h"
#include "platform/posix/thread/posix_thread_int.h"

namespace {

u32 own_tid() { return (u32)syscall(SYS_gettid); }

u64 set_to_mask(const cpu_set_t &set) {
  u64 m = 0;
  for (int i = 0; i < 64; i++)
    if (CPU_ISSET(i, &set)) m |= 1ull << i;
  return m;
}

cpu_set_t mask_to_set(u64 m) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i = 0; i < 64; i++)
    if (m >> i & 1) CPU_SET(i, &set);
  return set;
}

// Priorities are the other host's numbers; here they are nice values of the thread.
int prio_to_nice(int p) {
  if (p >= PLAT_PRIO_TIME_CRITICAL) return -20;
  if (p <= PLAT_PRIO_IDLE) return 19;
  if (p > PLAT_PRIO_HIGHEST) p = PLAT_PRIO_HIGHEST;
  if (p < PLAT_PRIO_LOWEST) p = PLAT_PRIO_LOWEST;
  return -5 * p;
}

int nice_to_prio(int n) {
  if (n >= 15) return PLAT_PRIO_IDLE;
  if (n <= -15) return PLAT_PRIO_TIME_CRITICAL;
  int p = (int)lround(-n / 5.0);
  if (p > PLAT_PRIO_HIGHEST) p = PLAT_PRIO_HIGHEST;
  if (p < PLAT_PRIO_LOWEST) p = PLAT_PRIO_LOWEST;
  return p;
}

void set_nice(u32 tid, int prio) { setpriority(PRIO_PROCESS, (id_t)tid, prio_to_nice(prio)); }

// The logical processors that share a core with cpu, from the system's topology; just cpu when
// it cannot be read.
u64 core_siblings(int cpu) {
  char path[96];
  snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d/topology/thread_siblings_list", cpu);
  FILE *f = fopen(path, "r");
  u64 m = 0;
  if (f) {
    char line[256];
    if (fgets(line, sizeof line, f)) {
      char *p = line;
      while (*p >= '0' && *p <= '9') {
        long a = strtol(p, &p, 10), b = a;
        if (*p == '-') b = strtol(p + 1, &p, 10);
        for (long i = a; i <= b && i < 64; i++) m |= 1ull << i;
        if (*p == ',') p++;
      }
    }
    fclose(f);
  }
  return m | 1ull << cpu;
}

}  // namespace

void thread_publish_tid(PlatThread *t, u32 tid) {
  t->tid.store(tid, std::memory_order_seq_cst);
  int p = t->prio_wanted.load(std::memory_order_seq_cst);
  if (p != PRIO_NONE) set_nice(tid, p);
}

u64 plat_thread_affinity(PlatThread *t, u64 mask) {
  cpu_set_t old, set = mask_to_set(mask);
  if (t && t->h) {
    if (pthread_getaffinity_np(t->h, sizeof old, &old) != 0) return 0;
    if (pthread_setaffinity_np(t->h, sizeof set, &set) != 0) return 0;
  } else {
    pid_t who = t ? (pid_t)t->tid.load(std::memory_order_acquire) : 0;
    if (t && who == 0) return 0;
    if (sched_getaffinity(who, sizeof old, &old) != 0) return 0;
    if (sched_setaffinity(who, sizeof set, &set) != 0) return 0;
  }
  return set_to_mask(old);
}

int plat_process_affinity(u64 mask) {
  cpu_set_t set = mask_to_set(mask);
  DIR *d = opendir("/proc/self/task");
  if (!d) return 0;
  int ok = 1;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    pid_t tid = (pid_t)atoi(e->d_name);
    if (sched_setaffinity(tid, sizeof set, &set) != 0 && errno != ESRCH) ok = 0;
  }
  closedir(d);
  return ok;
}

int plat_cpu_cores(u64 *all, u64 *first) {
  *all = 0;
  *first = 0;
  cpu_set_t set;
  if (sched_getaffinity(getpid(), sizeof set, &set) != 0) return 0;
  u64 pm = set_to_mask(set);
  *all = pm;
  u64 covered = 0;
  int cores = 0;
  for (int cpu = 0; cpu < 64; cpu++) {
    if (!(pm >> cpu & 1) || (covered >> cpu & 1)) continue;
    covered |= core_siblings(cpu);
    *first |= 1ull << cpu;  // lowest usable processor of this core: lower ones were covered
    cores++;
  }
  return cores;
}

namespace {

// The processors the process may run on (what taskset or a container's CPU set leaves it), not
// every processor online: pools sized from the machine would crowd the few they were given.
int usable_cpus(void) {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  long n = sysconf(_SC_NPROCESSORS_ONLN);  // more processors than a cpu_set_t holds
  return n < 1 ? 1 : (int)n;
}

// Read as the program starts, before any of its threads is pinned to a core: a pinned thread
// would otherwise count one.
const int g_started_cpus = usable_cpus();

}  // namespace

int plat_cpu_count(void) { return g_started_cpus ? g_started_cpus : usable_cpus(); }

void plat_thread_priority(int prio) { set_nice(own_tid(), prio); }

void plat_thread_set_priority(PlatThread *t, int prio) {
  if (!t) return;
  t->prio_wanted.store(prio, std::memory_order_seq_cst);
  u32 tid = t->tid.load(std::memory_order_seq_cst);
  if (tid) set_nice(tid, prio);
}

int plat_thread_priority_get(void) {
  errno = 0;
  int n = getpriority(PRIO_PROCESS, (id_t)own_tid());
  if (n == -1 && errno != 0) return PLAT_PRIO_NORMAL;
  return nice_to_prio(n);
}

u64 plat_thread_cpu_ns(u32 tid) {
  if (tid == 0) return 0;
  // The kernel's per-thread CPU clock of a thread of this process.
  clockid_t clk = (clockid_t)((~tid << 3) | 6u);
  timespec ts;
  if (clock_gettime(clk, &ts) != 0) return 0;
  return (u64)ts.tv_sec * 1000000000ull + (u64)ts.tv_nsec;
}

u64 plat_self_cpu_ns(void) {
  timespec ts;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
  return (u64)ts.tv_sec * 1000000000ull + (u64)ts.tv_nsec;
}

void plat_yield(void) { sched_yield(); }
