// What the performance overlay shows, gathered into one plain record: frame numbers from every
// present while the overlay is on, machine numbers from a "perfmon" sampling thread that runs
// only while the overlay shows full statistics.
#pragma once

#include "platform/plat_types.h"

// The overlay's snapshot. Unknown machine numbers are -1.
struct PerfStats {
  float fps;            // presents of the last second x 1000 / their summed interval in ms; 0: none
  float frame_ms_avg;   // mean interval of the last second's presents; 0: none
  float frame_ms_max;   // longest interval of the last second; 0: none
  float frame_ms[120];  // the interval graph, oldest first; unfilled entries 0 at the front
  char cpu_name[64];
  float cpu_total_pct;  // whole-system processor use
  float cpu_game_pct;   // this process's processor use
  float cpu_temp_c;     // hottest thermal zone
  float ram_used_mb;
  float ram_total_mb;
  float ram_game_mb;    // this process's working set
  char gpu_name[96];
  float gpu_pct;
  float gpu_temp_c;
  float gpu_power_w;
  float gpu_clock_mhz;
  float vram_used_mb;
  float vram_total_mb;
  float replay_ms;      // per present, over the last window of at least 500 ms
  float gpu_ms;         // per present over that window; -1 when the GPU busy total did not grow
  float pipe_wait_ms;
  float tex_ms;
  float tex_uploads;
  int slow_frames_min;  // presents with an interval above 33.4 ms in the last 60 s
  float main_cpu_ms;    // processor time of "guest main" per present between two samples
  float render_cpu_ms;  // processor time of "vk recorder" per present between two samples
};

// One present (the statistics hub, on the render thread, while the overlay is on): its time, its
// interval, its blocked time by kind, its replay time and the running texture-upload count.
void perfmon_frame(u64 now, u64 interval_ns, const u64 *wait_ns, u64 replay_ns, i64 tex_uploads);
// Names the rendering GPU: its name (null: none), its 8-byte LUID (null: none), its PCI bus (-1:
// unknown) and its video memory in MiB.
void perfmon_set_gpu(const char *name, const void *luid, int pci_bus, float vram_total_mb);
// Sets the overlay mode: 0 off (the graph is cleared), 1 frame numbers, 2 full statistics.
void perfmon_mode(int mode);
// Fills out with the current numbers.
void perfmon_snapshot(PerfStats *out);

// Video memory in use and its budget from the graphics back end (bytes; 1 when known), which
// stands in for the system's per-process video memory counters; null removes it.
void perfmon_set_vram(int (*fn)(u64 *used, u64 *budget, int *exact));
