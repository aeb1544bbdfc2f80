// The recorder's start: its keys, read once, the ring of records, and the presenter's thumbnail
// ring through the installed sources.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/diag/flight_int.h"
#include "platform/plat_file.h"
#include "platform/plat_sys.h"

namespace {

// A wanted count outside 64 to 7200 is moved to the nearer end; 600 applies when the key is unset,
// empty or not a whole number.
constexpr int kMinRecs = 64, kMaxRecs = 7200, kDefaultRecs = 600;

// Each installed set of sources with the one it replaced: a dump thread may still read a replaced
// set, so none is ever freed, and the chain keeps them all reachable.
struct SourcesNode {
  FlightSources s;
  const SourcesNode *prev;
};
// Null until the first install, when src() falls back to kNone. Nodes are stored with release and
// loaded with acquire, so a thread that sees a node also sees its filled function pointers.
std::atomic<const SourcesNode *> sources;
std::atomic<int> thumbs_asked;  // the presenter's ring was turned on

void no_exec(u64 out[C_EXEC_N]) { memset(out, 0, sizeof(u64) * C_EXEC_N); }
u64 no_shaders(void) { return 0; }
void no_thumbs_enable(int) {}
bool no_thumbs_read(u64, u8 *) { return false; }
int no_key(void) { return 0; }
// Every entry can be called, so the wrappers below need no null tests, and flight_set_sources uses
// it to fill the gaps of a partial set.
const FlightSources kNone = {no_exec, no_shaders, no_thumbs_enable, no_thumbs_read, no_key};

const FlightSources *src(void) {
  const SourcesNode *n = sources.load(std::memory_order_acquire);
  return n ? &n->s : &kNone;
}

// Asks the presenter for its ring once, when the recorder wants thumbnails and the sources exist.
void ask_thumbs(void) {
  // flight_init and flight_set_sources both end here, so they may run in either order: the first
  // finds a condition unmet, the second makes the request.
  if (!g_flight.on.load() || !g_flight.thumbs_on || !sources.load(std::memory_order_acquire)) return;
  if (thumbs_asked.exchange(1)) return;
  src()->thumbs_enable(g_flight.ring_n);
}

int records_wanted(void) {
  const char *v = cfg_get("KZV_FLIGHT_FRAMES");
  char *end = nullptr;
  // "10" gives 64 and "9000" gives 7200; "100x" leaves text at end and gives 600. A number too
  // large for strtoll saturates and so ends at 7200.
  const long long n = v && v[0] ? strtoll(v, &end, 10) : kDefaultRecs;
  if (v && v[0] && (end == v || *end)) return kDefaultRecs;
  return n <= kMinRecs ? kMinRecs : n > kMaxRecs ? kMaxRecs : (int)n;
}

void read_at_frames(void) {
  g_flight.n_at = 0;
  const char *p = cfg_get("KZV_FLIGHT_AT");
  // Keeps at most 16 numbers and stops where a digit is due but missing: "100,250,x" keeps 100 and
  // 250, "100, 250" only 100. The digit test also means strtoull consumes something each round, so
  // the loop advances.
  while (p && *p && g_flight.n_at < 16) {
    if (*p < '0' || *p > '9') break;
    char *end = nullptr;
    const unsigned long long f = strtoull(p, &end, 10);
    g_flight.at_frames[g_flight.n_at++] = f;
    p = end;
    if (*p == ',') ++p;
  }
}

void read_base_dir(void) {
  char want[1024];
  const char *v = cfg_get("KZV_FLIGHT_DIR");
  if (v && v[0]) {
    snprintf(want, sizeof want, "%s", v);
  } else {
    char exe[1024];
    char *slash = plat_exe_path(exe, sizeof exe) ? strrchr(exe, '/') : nullptr;
    // Without a usable path, or with the executable directly under the root, the folder is a
    // relative "flight". Otherwise /opt/app/bin/game gives /opt/app/bin/../flight, beside the
    // executable's own folder.
    if (slash && slash != exe) {
      *slash = 0;
      snprintf(want, sizeof want, "%s/../flight", exe);
    } else {
      snprintf(want, sizeof want, "flight");
    }
  }
  if (!plat_full_path(want, g_flight.base_dir, sizeof g_flight.base_dir))
    snprintf(g_flight.base_dir, sizeof g_flight.base_dir, "%s", want);
}

}  // namespace

FlightState g_flight;

void flight_init(void) {
  const char *on = cfg_get("KZV_FLIGHT");
  // Only the exact text "1" turns the recorder on. A second call while it is on stops here, before
  // it could replace the ring that flight_frame writes into.
  if (!on || strcmp(on, "1") != 0 || g_flight.on.load()) return;
  const int n = records_wanted();
  g_flight.ring = (Rec *)calloc((size_t)n, sizeof(Rec));
  if (!g_flight.ring) {
    rt_log("flight: no memory for %d records, off", n);
    return;
  }
  g_flight.ring_n = n;
  int spike = cfg_int("KZV_FLIGHT_SPIKE_MS");
  // Zero or less disables the spike trigger; the upper limit is one minute. A value of 50 becomes
  // 50000000 ns.
  spike = spike < 0 ? 0 : spike > 60000 ? 60000 : spike;
  g_flight.spike_ns = (u64)spike * 1000000ull;
  read_at_frames();
  read_base_dir();
  const char *th = cfg_get("KZV_FLIGHT_THUMBS");
  char *end = nullptr;
  const long thv = th && th[0] ? strtol(th, &end, 10) : 1;
  // Off only when the whole text parses as zero: "0" or "00". Unset, empty, "no" and "0x" all
  // leave thumbnails on.
  g_flight.thumbs_on = !(th && th[0] && end && !*end && thv == 0);
  // Raised only after the ring, its size and the triggers are set, because flight_frame takes a
  // remainder by ring_n as soon as it sees the flag. ask_thumbs tests it too, so it must follow.
  g_flight.on.store(1);
  ask_thumbs();
  rt_log("flight: on: last %d frames, %s; dump on F8, on a frame over %llu ms (one per 10 s)%s, to %s", n,
         g_flight.thumbs_on ? "thumbnails 320x180" : "no thumbnails", (unsigned long long)spike,
         spike ? "" : " (spike trigger off)", g_flight.base_dir);
  // A thumbnail takes 320 x 180 x 4 = 230400 bytes, so 600 records log 70 KB of records and 131 MB
  // of thumbnails.
  if (g_flight.thumbs_on)
    rt_log("flight: memory: records %llu KB, thumbnail ring %llu MB (host-visible)",
           (unsigned long long)n * sizeof(Rec) / 1024, (unsigned long long)n * 230400ull / 1048576ull);
}

int flight_on(void) { return g_flight.on.load(std::memory_order_relaxed); }
int flight_thumbs_on(void) { return flight_on() && g_flight.thumbs_on; }

void flight_set_sources(const FlightSources *s) {
  SourcesNode *node = (SourcesNode *)malloc(sizeof *node);
  if (!node) return;
  FlightSources &copy = node->s;
  // Starting from the defaults keeps null members callable, and a null s installs the defaults as
  // a set of their own.
  copy = kNone;
  if (s) {
    if (s->exec_counts) copy.exec_counts = s->exec_counts;
    if (s->shaders_loaded) copy.shaders_loaded = s->shaders_loaded;
    if (s->thumbs_enable) copy.thumbs_enable = s->thumbs_enable;
    if (s->thumbs_read) copy.thumbs_read = s->thumbs_read;
    if (s->key_down) copy.key_down = s->key_down;
  }
  // The sources are set at start and by tests, never by two threads at once.
  node->prev = sources.load(std::memory_order_relaxed);
  sources.store(node, std::memory_order_release);
  // Cleared after the new set is published, so that its presenter gets a request of its own even
  // if the replaced one was already asked.
  thumbs_asked.store(0);
  ask_thumbs();
}

void flight_exec_counts(u64 out[C_EXEC_N]) { src()->exec_counts(out); }
u64 flight_shaders_loaded(void) { return src()->shaders_loaded(); }
bool flight_thumb_read(u64 frame, u8 *rgba) { return src()->thumbs_read(frame, rgba); }
int flight_key_down(void) { return src()->key_down(); }

// No flight_frame may be running, since the ring is freed without waiting for one. The installed
// sources stay; clearing thumbs_asked lets the next flight_init ask them again.
void flight_test_reset(void) {
  g_flight.on.store(0);
  free(g_flight.ring);
  g_flight.ring = nullptr;
  g_flight.ring_n = 0;
  g_flight.recorded.store(0);
  g_flight.t0_ns = 0;
  g_flight.spike_ns = 0;
  g_flight.n_at = 0;
  g_flight.ctl_req.store(0);
  g_flight.base_dir[0] = 0;
  g_flight.thumbs_on = 0;
  g_flight.trig_frame = g_flight.trig_interval_us = g_flight.dump_at = 0;
  g_flight.trig_why = nullptr;
  g_flight.last_spike_ns = 0;
  g_flight.had_spike = 0;
  g_flight.key_prev = 0;
  memset(g_flight.prev_exec, 0, sizeof g_flight.prev_exec);
  g_flight.prev_shaders = 0;
  memset(g_flight.prev_perf, 0, sizeof g_flight.prev_perf);
  g_flight.cost_ns.store(0);
  g_flight.cost_max_ns.store(0);
  thumbs_asked.store(0);
}

int flight_test_ring_n(void) { return g_flight.ring_n; }
u64 flight_test_dump_at(void) { return g_flight.dump_at; }
const char *flight_test_base_dir(void) { return g_flight.base_dir; }
