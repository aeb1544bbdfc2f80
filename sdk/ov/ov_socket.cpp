// The socket service on host IPv4 sockets, for LAN play only: with KZV_LAN off every socket
// call fails as on a console without a network, and with it on every address the game binds,
// sends to or receives from must lie in a local network range.
#include <atomic>
#include <cstdint>
#include <initializer_list>

#include "core/base/host.h"
#include "core/memory/memory.h"
#include "cpu/hostfn.h"
#include "cpu/kern_link.h"
#include "platform/plat_clock.h"
#include "platform/plat_net.h"
#include "sdk/ov/ov_net.h"
#include "sdk/ov/ov_net_int.h"
#include "sdk/ov/ov_rows.h"
#include "sdk/ov/ov_socket_slots.h"

namespace {

thread_local int last_errno = 0;
std::atomic<int> ready{0};
// The most one call moves, as the host's own calls cut a transfer.
constexpr u64 kMaxTransfer = 0x7ffff000;

// Lines that a misbehaving game could repeat on every call: the first 8, then at each power of two.
bool say(std::atomic<u32> &count) {
  u32 n = count.fetch_add(1, std::memory_order_relaxed) + 1;
  return n <= 8 || (n & (n - 1)) == 0;
}
std::atomic<u32> said_badf, said_record, said_poll_size, said_unmapped, said_empty_poll, said_full;
std::atomic<u32> refusals;  // the first 8 only
std::atomic<void (*)(void *)> poll_hook;  // test hook: runs while Poll holds its references
std::atomic<void *> poll_hook_ctx;

void fail(Cpu *c, int e) {
  last_errno = e;
  ret_x(c, (u64)-1);
}
void fail_host(Cpu *c) { fail(c, ov_net_guest_errno(plat_net_error())); }

void bad_fd(Cpu *c, const char *call, i64 fd) {
  if (say(said_badf)) rt_log("socket: %s: descriptor %lld is not an open socket", call, (long long)fd);
  fail(c, G_EBADF);
}

// Reads the address record at rec: 1, or 0 after failing the call.
bool read_record(Cpu *c, const char *call, const u8 *rec, u64 len, PlatInet *a) {
  int e = ov_sockaddr_read(rec, len, a);
  if (!e) return true;
  if (say(said_record))
    rt_log("socket: %s: the address record (%llu bytes, family %d) is not an IPv4 address", call,
           (unsigned long long)len, rec && len >= 2 ? rec[1] : -1);
  fail(c, e);
  return false;
}

void refused_line(const char *what, u32 addr_net) {
  if (refusals.fetch_add(1, std::memory_order_relaxed) >= 8) return;
  char d[16];
  rt_log("socket: %s %s refused: LAN play reaches only local network addresses", what, ov_net_dotted(addr_net, d));
}

// Only local addresses: 1, or 0 after failing the call with "network unreachable".
bool lan_check(Cpu *c, u32 addr_net, const char *call) {
  if (ov_lan_local(__builtin_bswap32(addr_net))) return true;
  refused_line(call, addr_net);
  fail(c, G_ENETUNREACH);
  return false;
}

// The descriptor argument, with a reference on its slot: 1, or 0 after failing the call.
bool take(Cpu *c, const char *call, OvSock *s) {
  int fd = (int)arg_x(c, 0);
  if (slot_get(fd, s)) return true;
  bad_fd(c, call, fd);
  return false;
}

// ---- always answered

void initialize(Cpu *c) {
  ready.store(1);
  ret_x(c, 0);
}
void finalize(Cpu *c) { ret_x(c, 0); }
void is_initialized(Cpu *c) { ret_x(c, ov_lan() ? (u64)ready.load() : 1); }
void nothing(Cpu *) {}
void get_last_errno(Cpu *c) { ret_x(c, ov_lan() ? (u64)(u32)last_errno : (u64)G_ENETDOWN); }

// Names are never resolved: LAN play has no name service, and asking the host's would reach the
// internet.
void get_addr_info(Cpu *c) {
  if (u64 *res = arg_p<u64>(c, 3)) *res = 0;
  ret_x(c, 4);
}

// ---- LAN only

#define LAN_ONLY(c)              \
  do {                           \
    if (!ov_lan()) {             \
      ret_x(c, (u64)-1);         \
      return;                    \
    }                            \
  } while (0)

void socket_open(Cpu *c) {
  LAN_ONLY(c);
  int family = (int)arg_x(c, 0), type = (int)arg_x(c, 1), proto = (int)arg_x(c, 2);
  if (family != 2) return fail(c, G_EAFNOSUPPORT);
  int nonblock = (type & G_SOCK_NONBLOCK) != 0;
  int kind = type & 0x0fffffff;
  int s = plat_sock_open((PlatSockType)kind, proto, nonblock);
  if (s < 0) return fail_host(c);
  int fd = slot_open(s, nonblock, kind == PLAT_SOCK_DGRAM);
  if (fd < 0) {
    if (say(said_full)) rt_log("socket: no free socket (%d in use)", G_SOCKETS);
    plat_sock_close(s);
    return fail(c, G_EMFILE);
  }
  ret_x(c, (u64)fd);
}

void socket_close(Cpu *c) {
  LAN_ONLY(c);
  int fd = (int)arg_x(c, 0);
  if (slot_close(fd) != 0) return bad_fd(c, "Close", fd);
  ret_x(c, 0);
}

void socket_shutdown(Cpu *c) {
  LAN_ONLY(c);
  int fd = (int)arg_x(c, 0), how = (int)arg_x(c, 1);
  OvSock s;
  if (!take(c, "Shutdown", &s)) return;
  if (how < 0 || how > 2) fail(c, G_EINVAL);
  else if (plat_sock_shutdown(s.s, how) == 0) ret_x(c, 0);
  else fail_host(c);
  slot_put(fd);
}

void socket_bind(Cpu *c) {
  LAN_ONLY(c);
  int fd = (int)arg_x(c, 0);
  OvSock s;
  if (!take(c, "Bind", &s)) return;
  PlatInet a;
  if (read_record(c, "Bind", arg_p<const u8>(c, 1), (u32)arg_x(c, 2), &a) && lan_check(c, a.addr, "Bind to")) {
    if (plat_sock_bind(s.s, &a) == 0) ret_x(c, 0);
    else fail_host(c);
  }
  slot_put(fd);
}

void socket_setsockopt(Cpu *c) {
  LAN_ONLY(c);
  int fd = (int)arg_x(c, 0);
  OvSock s;
  if (!take(c, "SetSockOpt", &s)) return;
  u32 level = (u32)arg_x(c, 1), option = (u32)arg_x(c, 2), len = (u32)arg_x(c, 4);
  u64 value = arg_x(c, 3);
  PlatSockOpt opt;
  switch (ov_sockopt_map(level, option, &opt)) {
    case OV_OPT_UNMAPPED:
      if (say(said_unmapped))
        rt_log("socket: SetSockOpt level %#x option %#x (%u bytes) not mapped, accepted", level, option, len);
      ret_x(c, 0);
      break;
    case OV_OPT_ACCEPT:
      ret_x(c, 0);
      break;
    case OV_OPT_HOST:
      mem_commit_range(value, len);
      if (plat_sock_setopt(s.s, opt, reinterpret_cast<const void *>(value), len) == 0) ret_x(c, 0);
      else fail_host(c);
      break;
  }
  slot_put(fd);
}

// Waits until s can be read: without limit (the core given up) or not at all. The host poll
// results, 0 when not readable.
int wait_readable(int s, bool unbounded) {
  PlatPollFd p = {s, PLAT_POLL_IN | PLAT_POLL_PRI, 0};
  int away = unbounded ? kern_core_away() : 0;
  int r = plat_sock_poll(&p, 1, unbounded ? -1 : 0);
  if (away) kern_core_back(&away);
  return r > 0 ? p.revents : 0;
}

void socket_recvfrom(Cpu *c) {
  LAN_ONLY(c);
  int fd = (int)arg_x(c, 0);
  OvSock s;
  if (!take(c, "RecvFrom", &s)) return;
  u64 buf = arg_x(c, 1), len = arg_x(c, 2);
  if (len > kMaxTransfer) len = kMaxTransfer;
  int gflags = (int)arg_x(c, 3);
  u8 *rec = arg_p<u8>(c, 4);
  u32 *rec_len = arg_p<u32>(c, 5);
  bool unbounded = !s.nonblock && !(gflags & G_MSG_DONTWAIT);
  int flags = ov_net_host_flags(gflags);
  // Waiting for all of a stream's bytes happens in the receive itself; everything else waits in
  // the poll and then takes what is there.
  bool wait_in_recv = unbounded && !s.dgram && (gflags & G_MSG_WAITALL);
  if (!wait_in_recv) flags |= PLAT_MSG_DONTWAIT;
  mem_thaw(buf, len);
  for (;;) {
    int ready_bits = wait_in_recv ? 0 : wait_readable(s.s, unbounded);
    if (!wait_in_recv && !ready_bits) {
      fail(c, slot_closing(fd) ? G_EBADF : G_EAGAIN);
      break;
    }
    if (slot_closing(fd)) {
      fail(c, G_EBADF);
      break;
    }
    PlatInet from = {0, 0};
    int away = wait_in_recv ? kern_core_away() : 0;
    long r = plat_sock_recvfrom(s.s, reinterpret_cast<void *>(buf), len, flags, &from);
    if (away) kern_core_back(&away);
    if (r < 0) {
      if (plat_net_error() == PLAT_NET_EAGAIN && (ready_bits & PLAT_POLL_HUP)) {
        ret_x(c, 0);  // shut down for receiving: the end, as a waiting receive would see it
        break;
      }
      if (plat_net_error() == PLAT_NET_EAGAIN && unbounded) continue;  // another reader took it
      fail_host(c);
      break;
    }
    if (s.dgram && !ov_lan_local(__builtin_bswap32(from.addr))) {
      refused_line("RecvFrom from", from.addr);
      if (flags & PLAT_MSG_PEEK) (void)plat_sock_recvfrom(s.s, nullptr, 0, PLAT_MSG_DONTWAIT, nullptr);
      continue;
    }
    ov_sockaddr_write(rec, rec_len, from);
    ret_x(c, (u64)r);
    break;
  }
  slot_put(fd);
}

void socket_sendto(Cpu *c) {
  LAN_ONLY(c);
  int fd = (int)arg_x(c, 0);
  OvSock s;
  if (!take(c, "SendTo", &s)) return;
  u64 buf = arg_x(c, 1), len = arg_x(c, 2);
  if (len > kMaxTransfer) len = kMaxTransfer;
  int gflags = (int)arg_x(c, 3);
  const u8 *rec = arg_p<const u8>(c, 4);
  PlatInet to;
  bool ok = !rec || (read_record(c, "SendTo", rec, (u32)arg_x(c, 5), &to) && lan_check(c, to.addr, "SendTo to"));
  if (ok) {
    int flags = ov_net_host_flags(gflags) | (gflags & G_MSG_DONTWAIT ? PLAT_MSG_DONTWAIT : 0);
    mem_commit_range(buf, len);
    int away = !s.dgram && !s.nonblock && !(gflags & G_MSG_DONTWAIT) ? kern_core_away() : 0;
    long r = plat_sock_sendto(s.s, reinterpret_cast<const void *>(buf), len, flags, rec ? &to : nullptr);
    if (away) kern_core_back(&away);
    if (r >= 0) ret_x(c, (u64)r);
    else fail_host(c);
  }
  slot_put(fd);
}

struct GPollFd {
  i32 fd;
  int16_t events;
  int16_t revents;
};
static_assert(sizeof(GPollFd) == 8);

void socket_poll(Cpu *c) {
  LAN_ONLY(c);
  GPollFd *fds = arg_p<GPollFd>(c, 0);
  u64 n = arg_x(c, 1);
  int timeout = (int)(i32)arg_x(c, 2);
  if (n > G_SOCKETS || (n && !fds)) {
    if (say(said_poll_size)) rt_log("socket: Poll of %llu entries refused: at most %d, in a record", (unsigned long long)n, G_SOCKETS);
    return fail(c, G_EINVAL);
  }
  PlatPollFd host[G_SOCKETS];
  int which[G_SOCKETS];  // the guest entry of each host entry
  int taken[G_SOCKETS];  // the descriptor whose reference each host entry holds
  int m = 0;
  bool marked = false;
  for (u64 i = 0; i < n; i++) {
    // Each entry is read once: another guest thread may rewrite it while this call waits, and
    // the references taken here are the ones given back.
    const i32 fd = __atomic_load_n(&fds[i].fd, __ATOMIC_RELAXED);
    const int16_t events = __atomic_load_n(&fds[i].events, __ATOMIC_RELAXED);
    fds[i].revents = 0;
    if (fd < 0) continue;
    OvSock s;
    if (!slot_get(fd, &s)) {
      fds[i].revents = G_POLLNVAL;
      marked = true;
      continue;
    }
    int ev = 0;
    if (events & G_POLLIN) ev |= PLAT_POLL_IN;
    if (events & G_POLLPRI) ev |= PLAT_POLL_PRI;
    if (events & G_POLLOUT) ev |= PLAT_POLL_OUT;
    host[m] = {s.s, ev, 0};
    which[m] = (int)i;
    taken[m++] = fd;
  }
  if (void (*hook)(void *) = poll_hook.load(std::memory_order_acquire)) hook(poll_hook_ctx.load());
  int failed = 0;
  if (m > 0) {
    int ms = marked ? 0 : timeout;
    int away = ms != 0 ? kern_core_away() : 0;
    int r = plat_sock_poll(host, m, ms);
    if (away) kern_core_back(&away);
    if (r < 0) failed = 1, fail_host(c);
    for (int k = 0; k < m; k++) {
      if (!failed)
        fds[which[k]].revents =
            (int16_t)(slot_closing(taken[k]) ? G_POLLNVAL : ov_net_guest_revents(host[k].revents));
      slot_put(taken[k]);
    }
  } else if (!marked && timeout != 0) {
    if (timeout < 0) {
      if (say(said_empty_poll)) rt_log("socket: Poll with no descriptors and no timeout");
    } else {
      int away = kern_core_away();
      plat_sleep_ms((u32)timeout);
      if (away) kern_core_back(&away);
    }
  }
  if (failed) return;
  u64 ready_n = 0;
  for (u64 i = 0; i < n; i++) ready_n += fds[i].revents != 0;
  ret_x(c, ready_n);
}

void event_fd(Cpu *c) {
  LAN_ONLY(c);
  fail(c, G_ENOSYS);
}

void event_fd_rw(Cpu *c) {
  LAN_ONLY(c);
  OvSock s;
  int fd = (int)arg_x(c, 0);
  if (!slot_get(fd, &s)) return fail(c, G_EBADF);
  slot_put(fd);
  fail(c, G_ENOSYS);
}

}  // namespace

void ov_socket_forget_logs(void) {
  for (std::atomic<u32> *n : {&said_badf, &said_record, &said_poll_size, &said_unmapped, &said_empty_poll, &said_full, &refusals})
    n->store(0);
}

void ov_socket_test_poll_hook(void (*fn)(void *ctx), void *ctx) {
  poll_hook_ctx.store(ctx);
  poll_hook.store(fn, std::memory_order_release);
}

void ov_net_reset(void) {
  for (int fd = 0; fd < G_SOCKETS; fd++) (void)slot_close(fd);
  ov_nifm_reset();
  last_errno = 0;
}

HOST_OVERRIDE(ov_sym::socket_internal_Initialize, initialize);
HOST_OVERRIDE(ov_sym::socket_Finalize, finalize);
HOST_OVERRIDE(ov_sym::socket_IsInitialized, is_initialized);
HOST_OVERRIDE(ov_sym::socket_SetAllocator, nothing);
HOST_OVERRIDE(ov_sym::socket_FreeAddrInfo, nothing);
HOST_OVERRIDE(ov_sym::socket_FreeAddrInfo_addrinfo, nothing);
HOST_OVERRIDE(ov_sym::socket_GetLastErrno, get_last_errno);
HOST_OVERRIDE(ov_sym::socket_GetLastError, get_last_errno);
HOST_OVERRIDE(ov_sym::socket_GetAddrInfo, get_addr_info);
HOST_OVERRIDE(ov_sym::socket_GetAddrInfo_addrinfo, get_addr_info);
HOST_OVERRIDE(ov_sym::socket_Socket, socket_open);
HOST_OVERRIDE(ov_sym::socket_Socket_int, socket_open);
HOST_OVERRIDE(ov_sym::socket_Close, socket_close);
HOST_OVERRIDE(ov_sym::socket_Shutdown, socket_shutdown);
HOST_OVERRIDE(ov_sym::socket_Bind, socket_bind);
HOST_OVERRIDE(ov_sym::socket_Bind_sockaddr, socket_bind);
HOST_OVERRIDE(ov_sym::socket_SetSockOpt, socket_setsockopt);
HOST_OVERRIDE(ov_sym::socket_RecvFrom, socket_recvfrom);
HOST_OVERRIDE(ov_sym::socket_RecvFrom_sockaddr, socket_recvfrom);
HOST_OVERRIDE(ov_sym::socket_SendTo, socket_sendto);
HOST_OVERRIDE(ov_sym::socket_SendTo_sockaddr, socket_sendto);
HOST_OVERRIDE(ov_sym::socket_Poll, socket_poll);
HOST_OVERRIDE(ov_sym::socket_EventFd, event_fd);
HOST_OVERRIDE(ov_sym::socket_EventFdRead, event_fd_rw);
HOST_OVERRIDE(ov_sym::socket_EventFdWrite, event_fd_rw);
