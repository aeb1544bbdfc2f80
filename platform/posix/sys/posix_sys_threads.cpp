// The process's threads: their ids, and the processor time of those chosen by name.
#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/plat_sample.h"
#include "platform/plat_sys.h"
#include "platform/posix/thread/posix_thread_int.h"

namespace {

// The processor-time clock of a thread of this process, by its id.
clockid_t thread_clock(long tid) { return (clockid_t)((~(unsigned long)tid << 3) | 6); }

}  // namespace

i64 plat_threads_cpu_ns_named(const char *name) {
  if (!name) return -1;
  if (strlen(name) >= 64) return -1;
  // Compared as the system keeps it: cut as the thread's own name was, at a character boundary.
  char kept[16];
  thread_name_cut(kept, name);
  size_t len = strlen(kept);
  DIR *d = opendir("/proc/self/task");
  if (!d) return -1;
  i64 sum = 0;
  bool found = false;
  while (struct dirent *e = readdir(d)) {
    char *end;
    long tid = strtol(e->d_name, &end, 10);
    if (*end || tid <= 0) continue;
    char path[64], comm[32];
    snprintf(path, sizeof path, "/proc/self/task/%ld/comm", tid);
    FILE *f = fopen(path, "re");
    if (!f) continue;
    bool read = fgets(comm, sizeof comm, f) != nullptr;
    fclose(f);
    if (!read) continue;
    comm[strcspn(comm, "\n")] = 0;
    if (strlen(comm) != len || memcmp(comm, kept, len) != 0) continue;
    struct timespec ts;
    if (clock_gettime(thread_clock(tid), &ts) != 0) continue;  // the thread has ended
    sum += (i64)ts.tv_sec * 1000000000LL + ts.tv_nsec;
    found = true;
  }
  closedir(d);
  return found ? sum : -1;
}

int plat_thread_ids(u32 *ids, int max) {
  if (!ids || max <= 0) return 0;
  DIR *d = opendir("/proc/self/task");
  if (!d) return 0;
  int n = 0;
  while (n < max) {
    struct dirent *e = readdir(d);
    if (!e) break;
    char *end;
    long tid = strtol(e->d_name, &end, 10);
    if (*end || tid <= 0 || tid > 0x7FFFFFFF) continue;
    ids[n++] = (u32)tid;
  }
  closedir(d);
  return n;
}
