// The controllers' transport on the "corvel2" thread: advertisements become pending
// controllers, one at a time is connected and handshaken, and then its notifications are pumped
// into the protocol while vibration and lights tick. The system's Bluetooth stack sits behind
// a BtBackend; everything here runs on the one thread, so only the event queue is locked.
#include <SDL3/SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "input/input_c2_bt_int.h"
#include "platform/plat_thread.h"

// One connection. The protocol sees it as its opaque C2Link.
struct BtLink {
  int id;
  uint64_t addr;
  BtDev *dev;
  BtChar *cmd, *rsp, *input, *vib;
  uint16_t pid;
  int use;
  int gone;  // disconnected while being connected or handshaken
  C2Session *s;
  BtLink *next;
};

namespace {

constexpr uint64_t kMs = 1000000;
constexpr uint64_t kHold = 10000 * kMs;  // a failed controller waits this long
constexpr uint64_t kTick = 15 * kMs;
constexpr uint32_t kAdapterWait = 5000, kOpenWait = 10000, kServicesWait = 20000, kCharsWait = 10000,
                   kWriteWait = 5000;
constexpr int kMaxPending = 8, kMaxFailed = 8, kMaxSeen = 64, kMaxChars = 64;

struct Pending {
  uint64_t addr;
  uint16_t pid;
  int use;
};
struct Failed {
  uint64_t addr, until;
};

const BtBackend *test_backend;
const BtBackend *be;
uint8_t host[6];
Pending pending[kMaxPending];
int npending;
Failed failed[kMaxFailed];
BtLink *links;
BtLink *busy;  // the link being connected and handshaken
int next_id = 1;
int trace;
uint64_t first_seen[kMaxSeen];
int nseen;
uint64_t next_tick;
bool fail_session;

BtUuid u_cmd, u_rsp, u_input, u_vib[3], u_rate;

std::atomic<bool> started, stop;
PlatEvent ended;  // set when the thread has finished its work
bool running;     // the thread was started and has not been stopped (by the test hook)

C2Link *as_c2(BtLink *l) { return reinterpret_cast<C2Link *>(l); }
BtLink *as_bt(C2Link *l) { return reinterpret_cast<BtLink *>(l); }
unsigned long long hex(uint64_t addr) { return (unsigned long long)addr; }

void parse_uuids(void) {
  static const char *vib[3] = {"CC483F51-9258-427D-A939-630C31F72B05", "289326CB-A471-485D-A8F4-240C14F18241",
                               "FA19B0FB-CD1F-46A7-84A1-BBB09E00C149"};
  int ok = c2bt_parse_uuid("649D4AC9-8EB7-4E6C-AF44-1EA54FE5F005", &u_cmd) &
           c2bt_parse_uuid("C765A961-D9D8-4D36-A20A-5315B111836A", &u_rsp) &
           c2bt_parse_uuid("AB7DE9BE-89FE-49AD-828F-118F09DF7FD2", &u_input) &
           c2bt_parse_uuid("679D5510-5A24-4DEE-9557-95DF80486ECB", &u_rate);
  for (int i = 0; i < 3; i++) ok &= c2bt_parse_uuid(vib[i], &u_vib[i]);
  if (!ok) rt_fatal("input: the controllers' characteristic UUIDs do not parse");
}

BtLink *find_link(int id) {
  if (busy && busy->id == id) return busy;
  for (BtLink *l = links; l; l = l->next)
    if (l->id == id) return l;
  return nullptr;
}

void unlink_link(BtLink *l) {
  for (BtLink **pp = &links; *pp; pp = &(*pp)->next)
    if (*pp == l) {
      *pp = l->next;
      return;
    }
}

void drop(BtLink *l) {
  unlink_link(l);
  corvel2_close(l->s);
  be->close(l->dev);
  free(l);
}

void log_conn(BtLink *l, const char *when) {
  BtConnParams p;
  if (!be->conn_params || !be->conn_params(l->dev, &p)) return;
  rt_log("input: Corvel 2 controller %012llX %s: connection interval %.2f ms, latency %u, timeout %u ms", hex(l->addr),
         when, p.interval_ms, p.latency, p.timeout_ms);
}

// --- What the protocol calls ---

int link_write_cmd(C2Link *c, const uint8_t *d, size_t n) {
  BtLink *l = as_bt(c);
  // A controller that has gone answers nothing: its commands fail at once instead of each
  // waiting out its time limit.
  return l->cmd && !l->gone ? be->write(l->dev, l->cmd, d, n) : 0;
}

int link_write_vib(C2Link *c, const uint8_t *d, size_t n) {
  BtLink *l = as_bt(c);
  return l->vib && !l->gone ? be->write(l->dev, l->vib, d, n) : 0;
}

int link_start_input(C2Link *c) {
  BtLink *l = as_bt(c);
  static const uint8_t rate[2] = {0x85, 0x00};
  int r = be->write_desc(l->dev, l->input, u_rate, rate, sizeof rate, kWriteWait);
  rt_log("input: Corvel 2 controller %012llX: report-rate descriptor %s", hex(l->addr),
         r == BT_DESC_WRITTEN ? "written" : r == BT_DESC_REFUSED ? "refused" : "not found");
  return be->subscribe(l->dev, l->input, 1, kWriteWait);
}

void link_log(C2Link *c) { log_conn(as_bt(c), "5 s into its reports"); }

void pump(uint32_t ms);

const C2LinkOps link_ops = {link_write_cmd, link_write_vib, link_start_input, pump, link_log};

// --- Advertisements ---

bool failed_now(uint64_t addr, uint64_t now) {
  for (const Failed &f : failed)
    if (f.addr == addr && f.until > now) return true;
  return false;
}

bool known(uint64_t addr) {
  if (busy && busy->addr == addr) return true;
  for (BtLink *l = links; l; l = l->next)
    if (l->addr == addr) return true;
  for (int i = 0; i < npending; i++)
    if (pending[i].addr == addr) return true;
  return false;
}

void log_trace(const BtEvent &e, const C2Advert *a) {
  for (int i = 0; i < nseen; i++)
    if (first_seen[i] == e.addr) return;
  // Beyond the remembered addresses a new one is logged at every advertisement.
  if (nseen < kMaxSeen) first_seen[nseen++] = e.addr;
  const char *suffix = a && a->controller ? ", a Corvel 2 controller"
                       : e.is_input == C2_COMPANY ? ", Veltrix, not a Corvel 2 controller"
                                                  : "";
  rt_log("input: Corvel 2 trace: %012llX company 0x%04x, %d bytes%s", hex(e.addr), e.is_input, (int)e.n, suffix);
}

void advert(const BtEvent &e) {
  C2Advert a;
  int maker = c2_advert_parse((uint16_t)e.is_input, e.d, e.n, &a);
  if (trace) log_trace(e, maker ? &a : nullptr);
  if (!maker || !a.controller) return;
  int use = c2_advert_use(&a, host);
  if (use != C2_ADV_WAKE && use != C2_ADV_PAIR) return;
  if (known(e.addr) || failed_now(e.addr, corvel2_now_ns())) return;
  // A full list drops the controller; its next advertisement queues it again.
  if (npending < kMaxPending) pending[npending++] = {e.addr, a.pid, use};
}

void handle(const BtEvent &e) {
  switch (e.kind) {
    case BT_EV_ADVERT:
      advert(e);
      break;
    case BT_EV_VALUE: {
      BtLink *l = find_link(e.link);
      if (!l || !l->s) break;
      if (e.is_input)
        corvel2_report(l->s, e.d, e.n, e.at);
      else
        corvel2_reply(l->s, e.d, e.n);
      break;
    }
    case BT_EV_GONE: {
      BtLink *l = find_link(e.link);
      if (!l) break;
      // The link in handshake ends through its failing commands; the connection sequence
      // drops it.
      if (l == busy)
        l->gone = 1;
      else
        drop(l);
      break;
    }
    default:
      break;
  }
}

void pump(uint32_t ms) {
  if (!c2bt_queued()) {
    if (be->wait)
      be->wait(ms);
    else
      c2bt_await(ms);
  }
  BtEvent e;
  while (c2bt_take(&e)) handle(e);
}

// --- Connecting ---

void hold_off(uint64_t addr, const char *why) {
  rt_log("input: Corvel 2 controller %012llX: %s", hex(addr), why);
  int k = 0;
  for (int i = 1; i < kMaxFailed; i++)
    if (failed[i].until < failed[k].until) k = i;
  failed[k] = {addr, corvel2_now_ns() + kHold};
}

// Fills the link's roles from its characteristics: the first of each wins.
void find_roles(BtLink *l) {
  BtCharInfo cs[kMaxChars];
  int n = be->chars(l->dev, cs, kMaxChars, kCharsWait);
  for (int i = 0; i < n; i++) {
    const BtUuid &u = cs[i].uuid;
    BtChar *c = cs[i].c;
    if (u == u_cmd && !l->cmd) l->cmd = c;
    if (u == u_rsp && !l->rsp) l->rsp = c;
    if (u == u_input && !l->input) l->input = c;
    if ((u == u_vib[0] || u == u_vib[1] || u == u_vib[2]) && !l->vib) l->vib = c;
  }
}

void ask_fast(BtLink *l) {
  int r = be->ask_fast(l->dev);
  if (r == BT_FAST_NONE) {
    rt_log("input: Corvel 2 controller %012llX: no connection parameters to ask for (%s)", hex(l->addr),
           be->no_fast_why);
    return;
  }
  rt_log("input: Corvel 2 controller %012llX: throughput-optimized connection %s", hex(l->addr),
         r == BT_FAST_ASKED         ? "asked for"
         : r == BT_FAST_UNAVAILABLE ? "refused (device not available)"
         : r == BT_FAST_DENIED      ? "refused (access denied)"
                                    : "not asked (call failed)");
}

// Connects, finds the roles and handshakes; the reason of a failure, or null.
const char *connect_link(BtLink *l) {
  static char why[96];
  l->dev = be->device(l->addr, l->id, kOpenWait);
  if (!l->dev) {
    snprintf(why, sizeof why, "%s did not open it", be->name);
    return why;
  }
  if (!be->services(l->dev, kServicesWait)) return "its services were not read (the connection failed)";
  find_roles(l);
  if (!l->cmd || !l->rsp || !l->input) return "not the GATT service of a Corvel 2 controller";
  if (!be->subscribe(l->dev, l->rsp, 0, kWriteWait)) return "no replies";
  log_conn(l, "before");
  ask_fast(l);
  l->s = fail_session ? nullptr : corvel2_new(as_c2(l), &link_ops, l->pid, l->use, host);
  // Without a session there is nothing to handshake: the connection fails like any other.
  if (!l->s) return "no memory for its session";
  int ok = corvel2_handshake(l->s);
  if (ok && !l->gone) return nullptr;
  return l->gone ? "it disconnected during the handshake" : "the handshake failed";
}

void connect_one(const Pending &p) {
  rt_log("input: Corvel 2 controller %012llX (product 0x%04x) %s, connecting", hex(p.addr), p.pid,
         p.use == C2_ADV_PAIR ? "in Sync" : "woke toward this PC");
  auto *l = static_cast<BtLink *>(calloc(1, sizeof(BtLink)));
  if (!l) {
    hold_off(p.addr, "out of memory");
    return;
  }
  l->id = next_id++;
  l->addr = p.addr;
  l->pid = p.pid;
  l->use = p.use;
  busy = l;
  const char *why = connect_link(l);
  busy = nullptr;
  if (!why) {
    l->next = links;
    links = l;
    log_conn(l, "after the handshake");
    return;
  }
  corvel2_close(l->s);
  if (l->dev) be->close(l->dev);
  free(l);
  hold_off(p.addr, why);
}

// --- The thread ---

int open_steps(void) {
  parse_uuids();
  be = test_backend ? test_backend : c2bt_bluez();
  const char *why = be->open(host, kAdapterWait);
  if (!why) why = be->scan();
  if (why) {
    rt_log("input: Corvel 2 controllers off: %s", why);
    return 0;
  }
  rt_log("input: Corvel 2 controllers: looking for them (adapter %02X:%02X:%02X:%02X:%02X:%02X); hold Sync on one to "
         "pair it",
         host[5], host[4], host[3], host[2], host[1], host[0]);
  next_tick = corvel2_now_ns() + kTick;
  return 1;
}

void turn(void) {
  pump(5);
  uint64_t now = corvel2_now_ns();
  if (now >= next_tick) {
    corvel2_tick();
    next_tick = now + kTick;
  }
  if (npending) {
    Pending p = pending[0];
    memmove(pending, pending + 1, sizeof(Pending) * (size_t)--npending);
    connect_one(p);
  }
}

void bt_main(void *) {
  if (open_steps())
    while (!stop.load(std::memory_order_acquire)) turn();
  // The pads' SDL calls left thread-local state (the error text) that SDL frees only for its
  // own threads.
  SDL_CleanupTLS();
  plat_event_set(&ended);
}

}  // namespace

void corvel2_start(void) {
  int mode = cfg_int("KZV_CORVEL2");
  if (mode <= 0 || started.exchange(true)) return;
  trace = mode > 1;
  plat_event_init(&ended, 1, 0);
  running = plat_thread_spawn(bt_main, nullptr, "corvel2", 0);
  if (!running) {
    rt_log("input: Corvel 2 controllers off: no thread");
    started = false;
  }
}

// --- Test hooks ---

void c2bt_test_set_backend(const BtBackend *b) { test_backend = b; }

int c2bt_test_open(int tr) {
  trace = tr;
  return open_steps();
}

void c2bt_test_turn(void) { turn(); }

void c2bt_test_reset(void) {
  while (links) drop(links);
  npending = 0;
  memset(failed, 0, sizeof failed);
  nseen = 0;
  trace = 0;
  next_id = 1;
  c2bt_queue_clear();
}

int c2bt_test_pending(uint64_t *out, int max) {
  int n = npending < max ? npending : max;
  for (int i = 0; i < n; i++) out[i] = pending[i].addr;
  return n;
}

int c2bt_test_links(void) {
  int n = 0;
  for (BtLink *l = links; l; l = l->next) n++;
  return n;
}

void c2bt_test_fail_session(bool on) { fail_session = on; }

bool c2bt_test_thread_started(void) { return running; }

void c2bt_test_stop(void) {
  if (!running) return;
  stop.store(true, std::memory_order_release);
  plat_event_wait(&ended);
  running = false;
  stop.store(false);
  started = false;
}
