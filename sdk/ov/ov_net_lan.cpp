// Which address the game is given on the local network: the user's choice (KZV_LAN_IP) or the
// best local-range address of an interface that is up.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "platform/plat_net.h"
#include "sdk/ov/ov_net.h"
#include "sdk/ov/ov_net_int.h"

namespace {

// ov_lan_address first parses the user's address, then scans the interfaces, ranks each candidate
// by class and keeps the best. Nothing is cached, so each call scans again; the shared atomics
// hold only the replacement list function and the log limits. It does not look at KZV_LAN itself:
// callers ask ov_lan for that.
std::atomic<int (*)(PlatIface *, int)> ifaces_fn{nullptr};
std::atomic<int> candidates_logged{0};
std::atomic<int> slash32_warned{0};

constexpr int kMaxIfaces = 64;
// Indexed by the class number in ov_lan_address, where a higher class wins; the order here must
// match.
const char *const kClass[] = {"/32", "link-local", "local network", "default route"};

u32 be(u32 net) { return __builtin_bswap32(net); }

// A strict dotted quad ("192.168.1.20") in network byte order; 0 when text is not one.
int parse_ipv4(const char *text, u32 *out) {
  u8 b[4];
  const char *p = text;
  for (int i = 0; i < 4; i++) {
    // Every part needs at least one digit, which refuses "1..2.3" and signs.
    if (*p < '0' || *p > '9') return 0;
    unsigned v = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + (unsigned)(*p++ - '0');
      // The digit limit catches padded parts such as "0001", whose value alone would pass.
      if (++digits > 3 || v > 255) return 0;
    }
    b[i] = (u8)v;
    if (i < 3 && *p++ != '.') return 0;
  }
  // Anything after the fourth part refuses the text; out is written only on success.
  if (*p) return 0;
  memcpy(out, b, 4);
  return 1;
}

int prefix_bits(u32 mask_net) { return __builtin_popcount(mask_net); }

}  // namespace

void ov_net_set_ifaces(int (*fn)(PlatIface *, int)) { ifaces_fn.store(fn); }

int ov_lan(void) { return cfg_bool("KZV_LAN"); }

int ov_lan_address(u32 *ip, u32 *mask) {
  u32 chosen_ip = 0;
  int have_user = 0;
  const char *user = cfg_get("KZV_LAN_IP");
  if (user && *user) {
    if (parse_ipv4(user, &chosen_ip)) have_user = 1;
    else rt_log("nifm: KZV_LAN_IP %s is not an IPv4 address", user);
  }
  u32 user_ip = chosen_ip;

  PlatIface list[kMaxIfaces];
  int (*fn)(PlatIface *, int) = ifaces_fn.load();
  int n = fn ? fn(list, kMaxIfaces) : plat_net_ifaces(list, kMaxIfaces);
  if (n > kMaxIfaces) n = kMaxIfaces;
  int best = -1, best_class = -1;
  u32 best_ip = 0, best_mask = 0;
  for (int i = 0; i < n; i++) {
    const PlatIface &f = list[i];
    if (!f.up || f.loopback) continue;
    u32 a = be(f.addr);
    if (have_user) {
      // A user's address must match exactly but skips the local-range test below.
      if (f.addr != user_ip) continue;
    } else if (a == 0 || (a >> 24) == 127 || !ov_lan_local(a)) {
      continue;
    }
    u32 m = f.mask;
    // The /32 test comes first, so a 169.254 address with that mask is class 0, not link-local.
    int cls = be(m) == 0xffffffffu ? 0 : (a & 0xffff0000u) == 0xa9fe0000u ? 1 : f.has_gateway ? 3 : 2;
    if (candidates_logged.fetch_add(1) < 8) {
      char d[16];
      rt_log("nifm: LAN candidate %s/%u on %s: %s", ov_net_dotted(f.addr, d), (unsigned)prefix_bits(m),
             f.name[0] ? f.name : "?", kClass[cls]);
    }
    // Strictly greater, so of two equal classes the interface listed first stays.
    if (best < 0 || cls > best_class) {
      best = i;
      best_class = cls;
      best_ip = f.addr;
      best_mask = m;
    }
  }

  if (best < 0) {
    if (!have_user) {
      rt_log("nifm: no network interface with a local network address: no LAN");
      return -1;
    }
    best_ip = user_ip;
    best_mask = be(0xffffff00u);
    best_class = 2;
  }
  if (best_class == 0 && !slash32_warned.exchange(1)) {
    char d[16];
    rt_log("nifm: %s has a /32 mask and no other interface has a local network address: the game "
           "refuses it (error 2318-0007); LAN play needs a network with a broadcast address",
           ov_net_dotted(best_ip, d));
  }
  if (ip) *ip = best_ip;
  if (mask) *mask = best_mask;
  return 0;
}

void ov_lan_forget_logs(void) {
  candidates_logged.store(0);
  slash32_warned.store(0);
}
