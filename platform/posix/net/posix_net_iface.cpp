// The machine's IPv4 interface addresses, with whether a gateway route leaves by each.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/net/posix_net_int.h"

namespace {

constexpr unsigned kRouteUp = 0x1, kRouteGateway = 0x2;  // the kernel's RTF_UP and RTF_GATEWAY

// The next whitespace-separated field of [*p, end) into out (cut to cap - 1); 0 at the line end.
int field(const char **p, const char *end, char *out, size_t cap) {
  const char *s = *p;
  while (s < end && (*s == ' ' || *s == '\t')) s++;
  // The newline is not consumed, so further calls on the same line also return 0.
  if (s >= end || *s == '\n') {
    *p = s;
    return 0;
  }
  size_t n = 0;
  while (s < end && *s != ' ' && *s != '\t' && *s != '\n') {
    // An overlong field is cut, but its remaining characters are still skipped, so the next call
    // starts at the next field.
    if (n + 1 < cap) out[n++] = *s;
    s++;
  }
  out[n] = 0;
  *p = s;
  return 1;
}

int hex_field(const char *s, unsigned long *v) {
  // strtoul gives 0 for empty text without an error, so that case is refused first. The end check
  // below refuses trailing characters.
  if (!*s) return 0;
  char *e = nullptr;
  *v = strtoul(s, &e, 16);
  return *e == 0;
}

// The routing table, read whole (it is small); NULL when unreadable.
char *read_routes(size_t *len) {
  FILE *f = fopen("/proc/net/route", "re");
  if (!f) return nullptr;
  size_t cap = 0, n = 0;
  char *buf = nullptr;
  for (;;) {
    // Keeps at least 4096 bytes free for each read: the buffer starts at 8192 and doubles once n
    // passes 4096. Past the limit, or when realloc fails, the text read so far is returned. It has
    // no terminating zero, so *len must go with it.
    if (n + 4096 > cap) {
      if (cap >= (1u << 22)) break;  // a routing table this large is not one
      cap = cap ? cap * 2 : 8192;
      char *b = static_cast<char *>(realloc(buf, cap));
      if (!b) break;
      buf = b;
    }
    size_t r = fread(buf + n, 1, cap - n, f);
    if (r == 0) break;
    n += r;
  }
  fclose(f);
  *len = n;
  return buf;
}

}  // namespace

int posix_route_has_gateway(const char *table, size_t len, const char *name) {
  const char *p = table, *end = table + len;
  bool header = true;
  while (p < end) {
    char iface[64], dest[32], gw[32], flags[32];
    bool ok = field(&p, end, iface, sizeof iface) && field(&p, end, dest, sizeof dest) &&
              field(&p, end, gw, sizeof gw) && field(&p, end, flags, sizeof flags);
    while (p < end && *p != '\n') p++;
    // Moves past the newline before any continue below, so that a bad line cannot stall the loop.
    if (p < end) p++;
    if (header) {  // "Iface Destination Gateway Flags ..."
      header = false;
      // A first line that is not the heading is treated as a route.
      if (ok && strcmp(iface, "Iface") == 0) continue;
    }
    unsigned long g = 0, fl = 0;
    if (!ok || !hex_field(gw, &g) || !hex_field(flags, &fl)) continue;
    // Flags "0003" have both bits and match; "0001", a directly connected network, does not. The
    // gateway is only compared with 0, so its byte order does not matter.
    if (strcmp(iface, name) == 0 && g != 0 && (fl & kRouteUp) && (fl & kRouteGateway)) return 1;
  }
  return 0;
}

int plat_net_ifaces(PlatIface *out, int max) {
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return -1;
  size_t rlen = 0;
  char *routes = read_routes(&rlen);
  int n = 0;
  for (ifaddrs *i = list; i; i = i->ifa_next) {
    // ifa_addr can be NULL. An interface with two IPv4 addresses gives two entries.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (n < max) {
      PlatIface &o = out[n];
      memset(&o, 0, sizeof o);
      snprintf(o.name, sizeof o.name, "%s", i->ifa_name ? i->ifa_name : "");
      o.addr = reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr;
      o.mask = i->ifa_netmask ? reinterpret_cast<const sockaddr_in *>(i->ifa_netmask)->sin_addr.s_addr : 0;
      o.up = (i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING);
      o.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
      o.has_gateway = routes && posix_route_has_gateway(routes, rlen, o.name);
    }
    // Counts entries beyond max too, so a result above max tells the caller that out was too
    // small.
    n++;
  }
  free(routes);
  freeifaddrs(list);
  return n;
}
