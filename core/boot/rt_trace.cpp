/*
 * Turns the comma-separated text of KZV_TRACE into a bit mask by looking each item up in a fixed
 * table. Items add up, and an unknown one is logged without dropping the rest.
 */
#include <cstring>

#include "core/base/host.h"
#include "core/boot/rt_entry.h"

u32 rt_trace;

namespace {

struct TraceItem {
  const char *name;
  u32 bit;
};

const TraceItem kTraceItems[] = {
    {"svc", RT_TRACE_SVC},         {"host", RT_TRACE_HOSTCALL}, {"fs", RT_TRACE_FS},
    {"gfx", RT_TRACE_GFX},         {"perf", RT_TRACE_PERF},     {"sched", RT_TRACE_SCHED},
    {"audio", RT_TRACE_AUDIO},     {"present", RT_TRACE_PRESENT}, {"draw", RT_TRACE_DRAW},
    {"all", RT_TRACE_ALL},
};

}  // namespace

u32 parse_trace(const char *text) {
  u32 mask = 0;
  if (!text) return 0;
  const char *p = text;
  for (;;) {
    const char *e = strchr(p, ',');
    size_t len = e ? (size_t)(e - p) : strlen(p);
    bool hit = false;
    for (const TraceItem &t : kTraceItems) {
      // Items end at a comma, not a null, so the lengths must agree before memcmp; "g" therefore
      // does not match "gfx".
      if (strlen(t.name) == len && memcmp(t.name, p, len) == 0) {
        mask |= t.bit;
        hit = true;
      }
    }
    // Empty items, as in "fs,,gfx", pass silently.
    if (!hit && len > 0) {
      rt_log("KZV_TRACE: unknown item '%.*s' (svc, host, fs, gfx, perf, sched, audio, present, draw, all)", (int)len, p);
    }
    if (!e) break;
    p = e + 1;
  }
  return mask;
}
