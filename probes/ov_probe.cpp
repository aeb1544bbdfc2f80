// --probe-services: the system-service overrides as the game meets them. Every row of the service
// table must be bound by the loader to a relocation of the game's modules and called at least
// once through the dispatcher, exactly as translated game code reaches it; the six observers
// must be linked; the rows whose only answer is to stop the program are called in child runs
// that must end with exit 70 and their message. This file holds the frame: the row table, the
// calling functions, the binding census, the child runs and the summary. The service cases run
// on the guest main thread (ov_probe_*.cpp, ov_kzv_probe*.cpp).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/boot/ldr.h"
#include "core/kernel/kern.h"
#include "core/memory/memory.h"
#include "cpu/hostfn.h"
#include "gfx/qgx/procs/qgx_procs.h"
#include "platform/plat_proc.h"
#include "probes/ov_probe_int.h"
#include "probes/probes.h"
#include "sdk/ov/ov_account.h"
#include "sdk/ov/ov_rows.h"

namespace ovp {

u64 g_uid[2];

namespace {

#define OVP_ROW(id, key, sym, fatal, sig) {key, sym, fatal, 0, 0, 0},
Ov g_rows[] = {OV_ROWS(OVP_ROW)};
#undef OVP_ROW
constexpr int kRows = sizeof g_rows / sizeof g_rows[0];
static_assert(kRows == 232, "the probe walks the 232 service rows");

const char *const kObservers[] = {
    "_ZN2vz2os21AllocateAddressRegionEPmm", "_ZN2vz2os19AllocateMemoryPagesEmm", "vzosInitialize",
    "vzinitInitializeSdkModule", "vzinitStartup", "vzMain",
};
constexpr int kNObservers = 6;

// Rows of the override table that other self-tests call (the kernel, file-system and audio
// probes): linked, but not this probe's.
const char *const kOtherRows[] = {
    "memcpy",
    "_ZN2vz5audio26CreateAudioRendererManagerEb",
    "_ZN2vz2os15InitializeFiberEPNS0_9FiberTypeEPFS2_PvES3_S3_mi",
    "_ZN2vz2os13FinalizeFiberEPNS0_9FiberTypeE",
    "_ZN2vz2os13SwitchToFiberEPNS0_9FiberTypeE",
    "_ZN2vz2os15GetCurrentFiberEv",
};

struct Fatal {
  const char *child;  // the child case
  const char *key;    // the row it reaches
  const char *want;   // expected in the child's output
  const char *env;    // NAME=value for the child, or NULL
};

const char kH264[] = "FATAL: codec: H.264, AV1 or VP8 video decoder: only VP9 is served";
const char kNoFonts[] = "KZV_SHARED_FONTS=:probe-services:no-such-dir";
const Fatal kFatals[] = {
    {"opus", "codec.Decode", "FATAL: vz::codec::DecodeOpusInterleavedWithHardware", nullptr},
    {"font-address", "pl.GetSharedFontAddress", "FATAL: vz::pl::GetSharedFontAddress(0)", kNoFonts},
    {"font-size", "pl.GetSharedFontSize", "FATAL: vz::pl::GetSharedFontSize(0)", kNoFonts},
    {"codec::InitializeH264Decoder", "codec::InitializeH264Decoder", kH264, nullptr},
    {"codec::InitializeH264Decoder(work)", "codec::InitializeH264Decoder(work)", kH264, nullptr},
    {"codec::InitializeAv1Decoder", "codec::InitializeAv1Decoder", kH264, nullptr},
    {"codec::InitializeAv1Decoder(work)", "codec::InitializeAv1Decoder(work)", kH264, nullptr},
    {"codec::InitializeVp8Decoder", "codec::InitializeVp8Decoder", kH264, nullptr},
    {"codec::InitializeVp8Decoder(work)", "codec::InitializeVp8Decoder(work)", kH264, nullptr},
    {"native-image", "nimg.TextureInitialize", "FATAL: qgx2: TextureInitializeFromNativeImage with an uninitialized",
     nullptr},
};
constexpr int kNFatals = sizeof kFatals / sizeof kFatals[0];

// A child run's output, and a bound on how long one may take: a hung child fails its case
// instead of hanging the probe.
char g_out[16384];
constexpr u32 kChildTimeoutMs = 120000;

int g_checks, g_failures;
Cpu *g_cpu;

void register_rows() {
  for (Ov &o : g_rows) {
    const RtHostEntry *e = hostfn_override(o.name);
    if (!e) rt_fatal("probe-services: no HOST_OVERRIDE for %s", o.name);
    o.addr = hostfn_register(o.name, e->fn);
  }
}

bool is_row(const char *name) {
  for (const Ov &o : g_rows)
    if (strcmp(o.name, name) == 0) return true;
  return false;
}

bool is_other(const char *name) {
  if (strncmp(name, "_ZN2vz2fs", 9) == 0) return true;
  for (const char *o : kOtherRows)
    if (strcmp(o, name) == 0) return true;
  return false;
}

// The names of the host-function window, as the loader left it.
struct Window {
  const char *names[HOSTFN_SLOTS];
  int n = 0;
  bool has(const char *name) const {
    for (int i = 0; i < n; ++i)
      if (strcmp(names[i], name) == 0) return true;
    return false;
  }
};
Window g_win;

int g_other, g_other_version;

// Steps 2 to 5: which rows the loaded modules bound, the observers, and the linked rows that are
// not this probe's.
void census() {
  for (u64 i = 0; i < HOSTFN_SLOTS; ++i) {
    const char *name = hostfn_name(HOSTFN_WINDOW + 16 * i);
    if (!name) break;
    g_win.names[g_win.n++] = name;
  }
  for (Ov &o : g_rows) o.bound = g_win.has(o.name);
  int observers = 0;
  for (const char *name : kObservers) observers += g_win.has(name);
  int bound = 0;
  for (const Ov &o : g_rows) {
    bound += o.bound;
    check(o.bound, "override %s matches no relocation", o.name);
  }
  for (const char *name : kObservers) check(hostfn_observer(name) != nullptr, "observer %s is not linked", name);
  if (observers < kNObservers) check(false, "%d of %d observers match a JUMP_SLOT", observers, kNObservers);
  int n = hostfn_table_size(0);
  for (int i = 0; i < n; ++i) {
    const char *name = hostfn_table_name(0, i);
    if (!name) continue;
    bool mine = is_row(name), linked = g_win.has(name);
    if (!mine && !linked) {
      ++g_other_version;
    } else if (is_other(name)) {
      ++g_other;
    } else if (!mine) {
      check(false, "override %s is linked but not probed", name);
    }
  }
  printf("bound: %d of %d overrides and %d of %d observers match relocations of the loaded modules (%d overrides of "
         "another game version)\n",
         bound, kRows, observers, kNObservers, g_other_version);
}

void probe_main(Cpu *c) {
  set_cpu(c);
  cases_oe();
  cases_account();
  cases_time();
  cases_hid();
  cases_display();
  cases_swkbd();
  cases_menu();
  probe_kzv_services();
}

int run_child_case(const char *name) {
  int code = plat_run_self("KZV_PROBE_SERVICES_CHILD", name, g_out, sizeof g_out, kChildTimeoutMs);
  if (code < 0) rt_fatal("probe-services: cannot start the %s child", name);
  return code;
}

// Step 7: a second process sees the same account.
void child_uid() {
  account_uid(g_uid);
  int code = run_child_case("uid");
  char want[64];
  snprintf(want, sizeof want, "child uid %016llx%016llx ", (unsigned long long)g_uid[1], (unsigned long long)g_uid[0]);
  bool same = code == 0 && (g_uid[0] | g_uid[1]) && strstr(g_out, want);
  check(same, "the second run's account UID differs (exit %u): %s", (unsigned)code, g_out);
  printf("account: UID %016llx%016llx in %s/account.uid, the same in a second run: %s\n",
         (unsigned long long)g_uid[1], (unsigned long long)g_uid[0], rt_config()->profile, same ? "yes" : "NO");
}

// Step 8: the graphics bootstrap in a process of its own (its first call ends a boot run).
void child_qgx() {
  int code = run_child_case("qgx");
  unsigned long long known = 0, expected = 0, unknown = 1;
  const char *line = strstr(g_out, "child qgx: ");
  bool parsed = line && sscanf(line, "child qgx: known %llx expected %llx unknown %llx", &known, &expected, &unknown) == 3;
  bool ok = code == 0 && parsed && known && known == expected && unknown == 0;
  if (check(ok, "child qgx: exit %u, output: %s", (unsigned)code, g_out)) ++row("qgxBootstrapLoader").calls;
  printf("qgxBootstrapLoader: qgxDeviceGetProcAddress -> %#llx (proc table %#llx), unknown name -> %#llx\n", known,
         expected, unknown);
}

// Step 9: the fatal stubs.
void child_fatals() {
  for (const Fatal &f : kFatals) {
    char name[64] = "", value[128] = "";
    if (f.env) {
      const char *eq = strchr(f.env, '=');
      snprintf(name, sizeof name, "%.*s", (int)(eq - f.env), f.env);
      snprintf(value, sizeof value, "%s", eq + 1);
      setenv_or_clear(name, value);
    }
    int code = run_child_case(f.child);
    if (f.env) setenv_or_clear(name, nullptr);
    const char *fatal = strstr(g_out, "FATAL: ");
    if (check(code == 70 && strstr(g_out, f.want), "child %s: exit %u, output: %s", f.child, (unsigned)code, g_out))
      ++row(f.key).calls;
    if (fatal)
      printf("fatal stub %-20s child exit %u: %.*s\n", f.key, (unsigned)code, (int)strcspn(fatal, "\r\n"), fatal);
    else
      printf("fatal stub %-20s child exit %u: %s\n", f.key, (unsigned)code, "(no FATAL line)");
  }
}

// ---- the child side

const char *g_child;

// A 256 x 256 picture of 64 x 64 tiles, one frame: what a game's movie set-up passes. The
// work-buffer overloads take (decoder, work, size, pool, width, height, ...), the others
// (decoder, pool, size, width, height, frames).
void child_video_decoder(const char *key) {
  u8 *buf = galloc(4096);
  const u64 stack[1] = {1};
  if (strstr(key, "(work)"))
    call_full(key, {ga(buf), ga(buf) + 1024, 2048, ga(buf) + 3072, 256, 256, 64, 1}, 0, stack, 1);
  else
    call(key, {ga(buf), ga(buf) + 1024, 2048, 256, 256, 1});
}

void child_main(Cpu *c) {
  set_cpu(c);
  const char *k = g_child;
  if (strcmp(k, "uid") == 0) {
    u64 *handle = galloc<u64>(64);
    u64 *uid = galloc<u64>(16);
    call("account.Initialize");
    u64 open = call("account.TryOpenPreselectedUser", {ga(handle)});
    u64 r = call("account.GetUserId", {ga(uid), ga(handle)});
    printf("child uid %016llx%016llx (open %u, result %#x)\n", (unsigned long long)uid[1], (unsigned long long)uid[0],
           (unsigned)(open & 0xff), (unsigned)r);
    return;
  }
  if (strcmp(k, "qgx") == 0) {
    const char *known = "qgxDeviceGetProcAddress", *unknown = "qgxNoSuchProc";
    char *a = galloc<char>(64), *b = galloc<char>(64);
    memcpy(a, known, strlen(known) + 1);
    memcpy(b, unknown, strlen(unknown) + 1);
    u64 ka = call("qgxBootstrapLoader", {ga(a)});
    u64 ua = call("qgxBootstrapLoader", {ga(b)});
    printf("child qgx: known %#llx expected %#llx unknown %#llx\n", (unsigned long long)ka,
           (unsigned long long)qgx_proc_address(known), (unsigned long long)ua);
    return;
  }
  if (strcmp(k, "opus") == 0) {
    u8 *buf = galloc(4096);
    // (decoder, consumed, samples, out, out bytes, in, in size)
    call("codec.Decode", {ga(buf), ga(buf) + 64, ga(buf) + 72, ga(buf) + 1024, 1024, ga(buf) + 2048, 16});
  } else if (strcmp(k, "font-address") == 0) {
    call("pl.GetSharedFontAddress", {0});
  } else if (strcmp(k, "font-size") == 0) {
    call("pl.GetSharedFontSize", {0});
  } else if (strcmp(k, "native-image") == 0) {
    u8 *tex = galloc(512), *img = galloc(256);
    call("nimg.TextureInitialize", {ga(tex), ga(img)});
  } else if (strncmp(k, "codec::", 7) == 0) {
    row(k);  // an unknown key is fatal before anything runs
    child_video_decoder(k);
  } else {
    rt_fatal("probe-services: unknown child case %s", k);
  }
  printf("child %s: the call returned\n", k);
}

}  // namespace

Ov *rows(void) { return g_rows; }
int row_count(void) { return kRows; }

Ov &row(const char *key) {
  for (Ov &o : g_rows)
    if (strcmp(o.key, key) == 0) return o;
  rt_fatal("probe-services: no case %s", key);
}

Cpu *cpu(void) { return g_cpu; }
void set_cpu(Cpu *c) { g_cpu = c; }

u64 call(const char *key, std::initializer_list<u64> args) {
  Ov &o = row(key);
  Cpu *c = g_cpu;
  u64 a[8] = {0};
  int n = 0;
  for (u64 v : args)
    if (n < 8) a[n++] = v;
  u64 saved[11];
  for (int r = 19; r <= 29; ++r) saved[r - 19] = c->x[r];
  for (int r = 8; r <= 18; ++r) c->x[r] = 0xdead0000ull + (u64)r;
  for (int r = 19; r <= 29; ++r) c->x[r] = 6400ull + (u64)r;
  u64 sp = c->sp;
  u64 res = rt_call_args(c, o.addr, 8, a, 8);
  bool kept = c->sp == sp;
  for (int r = 19; r <= 29; ++r) kept = kept && c->x[r] == 6400ull + (u64)r;
  check(kept, "%s lost a callee-saved register or sp", key);
  for (int r = 19; r <= 29; ++r) c->x[r] = saved[r - 19];
  c->sp = sp;
  ++o.calls;
  return res;
}

u64 call_full(const char *key, std::initializer_list<u64> args, u64 x8, const u64 *stack, int nstack) {
  Ov &o = row(key);
  Cpu *c = g_cpu;
  u64 a[8] = {0};
  int n = 0;
  for (u64 v : args)
    if (n < 8) a[n++] = v;
  u64 sp = c->sp;
  u64 *below = reinterpret_cast<u64 *>(((sp - 8 * (u64)nstack) & ~15ull));
  for (int i = 0; i < nstack; ++i) below[i] = stack[i];
  c->sp = ga(below);
  c->x[8] = x8;
  u64 res = rt_call_args(c, o.addr, 8, a, 8);
  c->sp = sp;
  ++o.calls;
  return res;
}

bool check(bool ok, const char *fmt, ...) {
  ++g_checks;
  if (ok) return true;
  ++g_failures;
  va_list ap;
  va_start(ap, fmt);
  printf("  FAIL: ");
  vprintf(fmt, ap);
  printf("\n");
  va_end(ap);
  return false;
}

void count(bool ok) {
  ++g_checks;
  if (!ok) ++g_failures;
}

int checks(void) { return g_checks; }
int failures(void) { return g_failures; }

void *alloc(u64 n) {
  void *p = mem_kernel_alloc(n ? n : 16, 16);
  if (!p) rt_fatal("probe-services: allocation of %llu bytes", (unsigned long long)n);
  memset(p, 0, n);
  return p;
}

void setenv_or_clear(const char *name, const char *value) {
  if (!plat_setenv(name, value ? value : "")) rt_fatal("probe-services: cannot set %s", name);
}

}  // namespace ovp

using namespace ovp;

int probe_services(void) {
  // Textures made from native images need a graphics back end; the front end's objects on the
  // null one are all these cases look at.
  rt_config()->gpu = "null";
  const char *child = getenv("KZV_PROBE_SERVICES_CHILD");
  if (child && *child) {
    g_child = child;
    register_rows();
    hostfn_seal();
    kern_run_on_guest_main(child_main);
    return 0;
  }
  ldr_load(rt_config()->exefs);
  census();
  register_rows();
  hostfn_seal();
  kern_run_on_guest_main(probe_main);
  child_uid();
  child_qgx();
  child_fatals();
  int called = 0;
  for (const Ov &o : g_rows) {
    called += o.calls > 0;
    check(o.calls > 0, "override %s was not called", o.key);
  }
  printf("called: %d of %d overrides through rt_dispatch (%d named fatal stubs in child processes); %d other overrides "
         "belong to the kernel and fs probes\n",
         called, kRows, kNFatals, g_other);
  printf("overrides %d, observers %d\n", hostfn_table_size(0), hostfn_table_size(1));
  if (g_failures) {
    printf("probe-services: FAILED (%d of %d checks)\n", g_failures, g_checks);
    return 1;
  }
  printf("probe-services: passed\n");
  return 0;
}
