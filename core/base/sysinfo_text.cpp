// The system report: machine, graphics device and every setting with a value, as plain text.
#include <cstdarg>
#include <cstdio>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/base/sysinfo.h"
#include "core/base/sysinfo_int.h"
#include "platform/plat_sys.h"
#include "platform/plat_thread.h"

namespace {

// Appends formatted lines to a buffer, cutting at its end; the text stays NUL-terminated.
struct Report {
  char *buf;
  size_t cap;  // > 0
  size_t len;
  int settings;
};

void put(Report *r, const char *fmt, ...) RT_PRINTF(2, 3);
void put(Report *r, const char *fmt, ...) {
  if (r->len + 1 >= r->cap) return;
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(r->buf + r->len, r->cap - r->len, fmt, ap);
  va_end(ap);
  if (n < 0) {
    r->buf[r->len] = 0;
    return;
  }
  r->len = r->len + (size_t)n < r->cap ? r->len + (size_t)n : r->cap - 1;
}

void put_setting(const char *key, const char *value, int from_env, void *ctx) {
  Report *r = (Report *)ctx;
  r->settings++;
  if (from_env)
    put(r, "  KZV_%s=%s (environment)\n", key, value);
  else
    put(r, "  %s = %s\n", key, value);
}

}  // namespace

size_t sysinfo_text(char *buf, size_t n) {
  if (!buf || !n) return 0;
  buf[0] = 0;
  Report r = {buf, n, 0, 0};
  put(&r, "Torvale PC system info\n");

  char text[1024];
  put(&r, "OS: %s\n", plat_os_version(text, sizeof text) ? text : "unknown");
  put(&r, "CPU: %s, %u logical processors\n", sysinfo_cpu_name(text, sizeof text) ? text : "unknown",
      (unsigned)plat_cpu_count());

  float used = -1, total = -1, proc = -1;
  plat_mem_info(&used, &total, &proc);
  if (total > 0) {
    // A part the system does not tell counts as 0 rather than hiding the whole line.
    put(&r, "RAM: %.1f GB, %.1f GB in use, the game %.1f GB\n", total / 1024.0,
        (used > 0 ? used : 0) / 1024.0, (proc > 0 ? proc : 0) / 1024.0);
  }

  sysinfo_gpu_lines(text, sizeof text);
  put(&r, "%s", text);

  put(&r, "Settings with a value:\n");
  // No key of the settings table holds a secret, so every value is shown as it is stored.
  cfg_each_active(put_setting, &r);
  if (!r.settings) put(&r, "  none\n");
  return r.len;
}
