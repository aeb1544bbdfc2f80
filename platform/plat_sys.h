// System information, time, locale and libraries.
#pragma once

#include <ctime>

#include "platform/plat_types.h"

// --- Who and where the program is ---

uintptr_t plat_exe_base(void);
[[nodiscard]] int plat_exe_path(char *out, size_t cap);
// File name and load address of the loaded module that holds addr; 0 when none does.
[[nodiscard]] int plat_module_of(uintptr_t addr, char *name, size_t cap, uintptr_t *base);
u32 plat_thread_id(void);
// Calls fn with the file name (without its folder) of every shared library loaded in the
// process, in load order; the program itself is not among them.
void plat_loaded_libs(void (*fn)(const char *file, void *ud), void *ud);
[[nodiscard]] int plat_stderr_path(char *out, size_t cap);
// The user's temporary folder ($TMPDIR, else /tmp) without a trailing '/'; 0 when it is empty,
// too long or does not fit.
[[nodiscard]] int plat_temp_dir(char *out, size_t cap);

// --- How loaded the machine is ---

// The load meter of one sampler thread; not shared between threads.
struct PlatLoad;

// A new load meter (gpu_luid, 8 bytes, names the adapter whose GPU counters count; may be NULL);
// NULL only when out of memory.
[[nodiscard]] PlatLoad *plat_load_open(const void *gpu_luid);
void plat_load_close(PlatLoad *l);
// System and process processor use in percent since the previous call (the process's share of
// all processors together) and the hottest thermal zone in degrees C; each -1 when unknown. The
// first call after plat_load_open only takes the sample the next one compares with.
void plat_cpu_load(PlatLoad *l, float *total_pct, float *proc_pct, float *temp_c);
// GPU use in percent and dedicated video memory in use in MiB; each -1 when unknown (this host
// has no per-engine GPU counters, so both always are).
void plat_gpu_load(PlatLoad *l, float *load_pct, float *vram_used_mb);
// Dedicated video memory in MiB of the adapter with that LUID; 0 when unknown (always, here).
u64 plat_gpu_vram_mib(u32 vendor, u32 device, const void *luid);
void plat_mem_info(float *used_mb, float *total_mb, float *proc_mb);
void plat_process_memory(u64 *resident, u64 *private_bytes);
// Processor time in ns (user + system) of this process's threads with that name; -1 when no
// thread has it or the name has 64 bytes or more. The system keeps 15 bytes of a thread's name,
// so a longer name is compared by what is kept of it: its first 15 bytes cut back to a
// character boundary, as threads are named.
i64 plat_threads_cpu_ns_named(const char *name);

// --- Time ---

// Wall-clock ns since 1970-01-01 UTC.
u64 plat_unix_time_ns(void);
// The current local calendar time.
void plat_local_time(struct tm *out);
// Local / UTC calendar fields of a Unix time; 0 when unix_s is outside 0 .. 32535215999 (the end
// of the year 3000) or the conversion fails.
[[nodiscard]] int plat_localtime(i64 unix_s, struct tm *out);
[[nodiscard]] int plat_gmtime(i64 unix_s, struct tm *out);
// The local zone's standard offset in seconds west of UTC, after reading the zone settings again.
long plat_tz_west(void);
// The IANA name of the local zone (characters outside ASCII become '_'); 0 when unknown.
[[nodiscard]] int plat_time_zone(char *out, size_t cap);

// --- Locale, fonts, system ---

// The user's interface language as a locale name ("pt-BR"), read once; "" when unknown.
const char *plat_ui_language(void);
// The user's regional-format locale as an ASCII tag ("de-DE"), read once; "" when unknown.
const char *plat_user_locale(void);
// The path of an installed font that covers the script of lang ("ja", "ko", "zh-Hans",
// "zh-Hant", "th"); 0 when no such font is installed, lang has no entry, or out is too small.
[[nodiscard]] int plat_font_path(const char *lang, char *out, size_t cap);
// "Linux <kernel release>", followed by " (<distribution>)" when the distribution names itself;
// 0 when the kernel does not answer or the text does not fit.
[[nodiscard]] int plat_os_version(char *out, size_t cap);
// n bytes from the system's cryptographic random generator; 1 on success.
[[nodiscard]] int plat_random(void *out, u32 n);

struct PlatLib;  // a loaded dynamic library

// A name with a '/' is loaded as the path given; a bare name only from the system library
// folders, never from the program's folder or the current one. NULL when it does not load.
[[nodiscard]] PlatLib *plat_lib_open(const char *name);
// The address of an exported symbol; NULL when lib is NULL or the symbol is missing.
void *plat_lib_sym(PlatLib *lib, const char *name);
// Why this thread's last plat_lib_open gave NULL, in the system loader's own words ("" after a
// success).
const char *plat_lib_error(void);

// Results of plat_lib_check.
enum {
  PLAT_LIB_OK = 0,
  PLAT_LIB_MISSING = 1,     // nothing at the path
  PLAT_LIB_UNREADABLE = 2,  // not a regular file, or it cannot be opened
  PLAT_LIB_DAMAGED = 3,     // not a whole library for this machine
};
// Checks the file at path without loading it: loading a truncated or damaged library can crash
// the process inside the system loader. On failure why holds the cause as a clause to put after
// the path ("it does not exist", "it ends at byte 12288, inside its segment 3 ...").
[[nodiscard]] int plat_lib_check(const char *path, char *why, size_t n);
