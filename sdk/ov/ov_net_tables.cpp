// Translations between the guest's socket numbers and records and the host's.
#include <cstdio>
#include <cstring>

#include "sdk/ov/ov_net_int.h"

namespace {

// Constant tables and functions without shared state, so they can be called from any thread. Error
// numbers are looked up row by row, while message flags and poll results are rebuilt bit by bit,
// dropping bits that have no counterpart. Socket-address records are copied without swapping
// bytes, so port and address keep network order on both sides. Socket options are chosen by level
// and then by number, and the result says whether the host needs to be asked at all.
struct ErrRow {
  PlatNetErr host;
  int guest;
};
// The guest numbers that exist; host reasons without one become EIO (5).
constexpr ErrRow kErrs[] = {
    {PLAT_NET_EINTR, G_EINTR},
    {PLAT_NET_EBADF, G_ENOTSOCK},  // a host descriptor that vanished under a slot: not a socket
    {PLAT_NET_EAGAIN, G_EAGAIN},
    {PLAT_NET_EACCES, G_EACCES},
    {PLAT_NET_EINVAL, G_EINVAL},
    {PLAT_NET_EMFILE, G_EMFILE},
    {PLAT_NET_ENOTSOCK, G_ENOTSOCK},
    {PLAT_NET_EMSGSIZE, G_EMSGSIZE},
    {PLAT_NET_ENOPROTOOPT, G_ENOPROTOOPT},
    {PLAT_NET_EAFNOSUPPORT, G_EAFNOSUPPORT},
    {PLAT_NET_EADDRINUSE, G_EADDRINUSE},
    {PLAT_NET_EADDRNOTAVAIL, G_EADDRNOTAVAIL},
    {PLAT_NET_ENETDOWN, G_ENETUNREACH},
    {PLAT_NET_ENETUNREACH, G_ENETUNREACH},
    {PLAT_NET_EHOSTUNREACH, G_EHOSTUNREACH},
    {PLAT_NET_ECONNREFUSED, G_ECONNRESET},
    {PLAT_NET_ECONNRESET, G_ECONNRESET},
    {PLAT_NET_EPIPE, G_ECONNRESET},
    {PLAT_NET_ENOTCONN, G_ENOTCONN},
    {PLAT_NET_ENOBUFS, G_ENOBUFS},
    {PLAT_NET_ETIMEDOUT, G_ETIMEDOUT},
};

// An address matches when its masked bits equal base, so a base with bits outside its mask would
// never match.
struct Range {
  u32 base, mask;
};
constexpr Range kLocal[] = {
    {0x00000000u, 0xffffffffu}, {0x0a000000u, 0xff000000u}, {0x7f000000u, 0xff000000u},
    {0xac100000u, 0xfff00000u}, {0xc0a80000u, 0xffff0000u}, {0x64400000u, 0xffc00000u},
    {0xa9fe0000u, 0xffff0000u}, {0xe0000000u, 0xf0000000u}, {0xffffffffu, 0xffffffffu},
};

}  // namespace

int ov_net_guest_errno(PlatNetErr e) {
  // Several host reasons share one guest number (refused, reset and broken pipe all become 104),
  // so the table cannot be read backwards.
  for (const ErrRow &r : kErrs)
    if (r.host == e) return r.guest;
  return G_EIO;
}

// Unlisted bits vanish: 0x82 becomes just PLAT_MSG_PEEK, and the caller has to act on 0x80 before
// it is lost.
int ov_net_host_flags(int g) {
  int f = 0;
  if (g & G_MSG_OOB) f |= PLAT_MSG_OOB;
  if (g & G_MSG_PEEK) f |= PLAT_MSG_PEEK;
  if (g & G_MSG_DONTROUTE) f |= PLAT_MSG_DONTROUTE;
  if (g & G_MSG_WAITALL) f |= PLAT_MSG_WAITALL;
  return f;
}

int ov_net_guest_revents(int h) {
  int g = 0;
  if (h & PLAT_POLL_IN) g |= G_POLLIN;
  if (h & PLAT_POLL_PRI) g |= G_POLLPRI;
  if (h & PLAT_POLL_OUT) g |= G_POLLOUT;
  if (h & PLAT_POLL_ERR) g |= G_POLLERR;
  if (h & PLAT_POLL_HUP) g |= G_POLLHUP;
  if (h & PLAT_POLL_NVAL) g |= G_POLLNVAL;
  return g;
}

int ov_lan_local(u32 a) {
  for (const Range &r : kLocal)
    if ((a & r.mask) == r.base) return 1;
  return 0;
}

const char *ov_net_dotted(u32 addr_net, char buf[16]) {
  // In network order the bytes in memory are already the octets from left to right, so no swap is
  // needed.
  const u8 *b = reinterpret_cast<const u8 *>(&addr_net);
  snprintf(buf, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return buf;
}

int ov_sockaddr_read(const u8 *rec, u64 len, PlatInet *out) {
  // Byte 1 is the address family, 2 for IPv4. Eight bytes cover family, port and address; the
  // length in byte 0 is not compared with len. out stays untouched on an error.
  if (!rec || len < 8 || rec[1] != 2) return G_EAFNOSUPPORT;
  memcpy(&out->port, rec + 2, 2);
  memcpy(&out->addr, rec + 4, 4);
  return 0;
}

void ov_sockaddr_write(u8 *rec, u32 *len, const PlatInet &a) {
  if (!rec || !len) return;
  u8 full[G_SOCKADDR_SIZE] = {};
  full[0] = G_SOCKADDR_SIZE;
  full[1] = 2;
  memcpy(full + 2, &a.port, 2);
  memcpy(full + 4, &a.addr, 4);
  // *len is the room on entry and must be read before it is overwritten: with room for 8, 8 bytes
  // are copied and *len still becomes 16, which tells the caller the record was cut.
  u32 n = *len < G_SOCKADDR_SIZE ? *len : G_SOCKADDR_SIZE;
  memcpy(rec, full, n);
  *len = G_SOCKADDR_SIZE;
}

OvOptWay ov_sockopt_map(u32 level, u32 option, PlatSockOpt *out) {
  // IP options; only results of OV_OPT_HOST set *out.
  if (level == 0) {
    switch (option) {
      case 3: *out = PLAT_IP_TOS; return OV_OPT_HOST;
      case 4: *out = PLAT_IP_TTL; return OV_OPT_HOST;
      case 9: *out = PLAT_IP_MULTICAST_IF; return OV_OPT_HOST;
      case 10: *out = PLAT_IP_MULTICAST_TTL; return OV_OPT_HOST;
      case 11: *out = PLAT_IP_MULTICAST_LOOP; return OV_OPT_HOST;
      case 12: *out = PLAT_IP_ADD_MEMBERSHIP; return OV_OPT_HOST;
      case 13: *out = PLAT_IP_DROP_MEMBERSHIP; return OV_OPT_HOST;
      default: return OV_OPT_UNMAPPED;
    }
  }
  // Options of the socket itself.
  if (level == 0xffff) {
    switch (option) {
      case 4:
      case 512: *out = PLAT_SO_REUSEADDR; return OV_OPT_HOST;  // reuse port means reuse address here
      case 8: *out = PLAT_SO_KEEPALIVE; return OV_OPT_HOST;
      case 32: *out = PLAT_SO_BROADCAST; return OV_OPT_HOST;
      case 128: *out = PLAT_SO_LINGER; return OV_OPT_HOST;
      case 4097: *out = PLAT_SO_SNDBUF; return OV_OPT_HOST;
      case 4098: *out = PLAT_SO_RCVBUF; return OV_OPT_HOST;
      // *out is not set on this path, so a caller must not read it after OV_OPT_ACCEPT.
      case 2048: return OV_OPT_ACCEPT;  // no signal on a broken pipe: sends never raise one here
      default: return OV_OPT_UNMAPPED;
    }
  }
  return OV_OPT_UNMAPPED;
}
