// The system report for problem reports: a short plain-text description of the machine and of
// every setting that has a value, the processor's name, and the folder that holds the log.
#pragma once

#include <cstddef>

#include "platform/plat_types.h"

// Writes the report into buf: the machine, the graphics device, then every setting with a value.
// The text is cut at the buffer's end and always NUL-terminated. Returns the length written,
// strlen(buf), also when the text was cut; 0 for a buffer of size 0 (buf is then left alone).
size_t sysinfo_text(char *buf, size_t n);

// The processor's brand text without leading and trailing blanks, cut to fit out; "" when the
// processor does not tell it. Returns the length written (0 for size 0).
size_t sysinfo_cpu_name(char *out, size_t n);

// The folder that holds the log: the open log file's folder, else the folder of the file that
// standard error goes to, else the game folder's "logs". 1 with the path in out; 0 when there is
// none or it does not fit (out then holds "").
int sysinfo_log_folder(char *out, size_t n);

// What the graphics back end tells about its device for the report.
struct SysinfoGpu {
  char name[256];
  u32 vendor, device;          // PCI ids
  u64 local_bytes;             // all device-local heaps together
  char driver_name[256];
  char driver_info[256];
  u32 driver_version;          // as the driver reports it, shown in hexadecimal
  u32 api_version;             // packed: major in bits 22-28, minor in 12-21, patch in 0-11
};

// Fills *out and returns 1 when a graphics device exists; 0 when there is none yet.
typedef int (*SysinfoGpuFn)(SysinfoGpu *out);

// The graphics back end installs its answer once its device exists; NULL removes it. Until then
// the report says that there is no device yet.
void sysinfo_set_gpu(SysinfoGpuFn fn);
