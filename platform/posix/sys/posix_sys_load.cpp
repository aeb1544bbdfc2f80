// The load meter: system and process processor use, thermal zones, GPU readings.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/plat_sys.h"
#include "platform/posix/sys/posix_sys_int.h"

struct PlatLoad {
  u64 busy;      // system processor time in use at the previous sample, clock ticks
  u64 total;     // all system processor time at the previous sample, clock ticks (0: none yet)
  u64 proc_ns;   // this process's processor time at the previous sample
};

namespace {

// Sums of the first line of /proc/stat in clock ticks: everything, and the idle part.
bool system_times(u64 *total, u64 *idle) {
  FILE *f = fopen("/proc/stat", "re");
  if (!f) return false;
  unsigned long long v[8] = {};
  // user nice system idle iowait irq softirq steal (guest time is inside user already)
  int got = fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3],
                   &v[4], &v[5], &v[6], &v[7]);
  fclose(f);
  if (got < 4) return false;
  *total = 0;
  for (unsigned long long x : v) *total += x;
  *idle = v[3] + v[4];
  return true;
}

u64 process_ns(void) {
  struct timespec ts;
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return 0;
  return (u64)ts.tv_sec * 1000000000ull + (u64)ts.tv_nsec;
}

float clamp_pct(double v) { return (float)(v < 0 ? 0 : v > 100 ? 100 : v); }

}  // namespace

float plat_thermal_max_c(const char *dir) {
  DIR *d = opendir(dir);
  if (!d) return -1;
  float best = -1;
  bool any = false;
  while (struct dirent *e = readdir(d)) {
    if (strncmp(e->d_name, "thermal_zone", 12) != 0) continue;
    char path[4096];
    snprintf(path, sizeof path, "%s/%s/temp", dir, e->d_name);
    FILE *f = fopen(path, "re");
    if (!f) continue;
    long long milli;
    int got = fscanf(f, "%lld", &milli);
    fclose(f);
    if (got != 1) continue;
    float c = (float)milli / 1000.0f;
    // Readings of 150 degrees and above are sensors reporting nonsense, not heat.
    if (c >= 150.0f) continue;
    if (!any || c > best) best = c;
    any = true;
  }
  closedir(d);
  return best;
}

PlatLoad *plat_load_open(const void *gpu_luid) {
  // No per-adapter GPU counters exist here, so the adapter filter has nothing to select.
  return (PlatLoad *)calloc(1, sizeof(PlatLoad));
}

void plat_load_close(PlatLoad *l) { free(l); }

void plat_cpu_load(PlatLoad *l, float *total_pct, float *proc_pct, float *temp_c) {
  *total_pct = *proc_pct = *temp_c = -1;
  if (!l) return;
  u64 total, idle;
  u64 proc = process_ns();
  if (system_times(&total, &idle)) {
    u64 busy = total - idle;
    if (l->total && total > l->total) {
      double span = (double)(total - l->total);
      *total_pct = clamp_pct((double)(busy - l->busy) * 100.0 / span);
      double span_ns = span * 1e9 / (double)sysconf(_SC_CLK_TCK);
      *proc_pct = clamp_pct((double)(proc - l->proc_ns) * 100.0 / span_ns);
    }
    l->total = total;
    l->busy = busy;
    l->proc_ns = proc;
  }
  *temp_c = plat_thermal_max_c("/sys/class/thermal");
}

void plat_gpu_load(PlatLoad *l, float *load_pct, float *vram_used_mb) {
  *load_pct = *vram_used_mb = -1;
}

u64 plat_gpu_vram_mib(u32 vendor, u32 device, const void *luid) { return 0; }
