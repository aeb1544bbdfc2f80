// IPv4 sockets on the host's BSD socket calls.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/posix/net/posix_net_int.h"

namespace {

// Port and address are copied without swapping, so PlatInet holds both in network byte order.
sockaddr_in to_host(const PlatInet *a) {
  sockaddr_in s;
  memset(&s, 0, sizeof s);
  s.sin_family = AF_INET;
  s.sin_port = a->port;
  s.sin_addr.s_addr = a->addr;
  return s;
}

int host_flags(int flags) {
  // Sending on a broken stream connection then fails with EPIPE instead of raising SIGPIPE, which
  // would end the process by default.
  int f = MSG_NOSIGNAL;
  if (flags & PLAT_MSG_OOB) f |= MSG_OOB;
  if (flags & PLAT_MSG_PEEK) f |= MSG_PEEK;
  if (flags & PLAT_MSG_DONTROUTE) f |= MSG_DONTROUTE;
  if (flags & PLAT_MSG_WAITALL) f |= MSG_WAITALL;
  if (flags & PLAT_MSG_DONTWAIT) f |= MSG_DONTWAIT;
  return f;
}

// Maps a portable option to the level and name that setsockopt takes.
struct OptRow {
  PlatSockOpt opt;
  int level;
  int name;
};
constexpr OptRow kOpts[] = {
    {PLAT_SO_REUSEADDR, SOL_SOCKET, SO_REUSEADDR},
    {PLAT_SO_KEEPALIVE, SOL_SOCKET, SO_KEEPALIVE},
    {PLAT_SO_BROADCAST, SOL_SOCKET, SO_BROADCAST},
    {PLAT_SO_LINGER, SOL_SOCKET, SO_LINGER},
    {PLAT_SO_SNDBUF, SOL_SOCKET, SO_SNDBUF},
    {PLAT_SO_RCVBUF, SOL_SOCKET, SO_RCVBUF},
    {PLAT_IP_TOS, IPPROTO_IP, IP_TOS},
    {PLAT_IP_TTL, IPPROTO_IP, IP_TTL},
    {PLAT_IP_MULTICAST_IF, IPPROTO_IP, IP_MULTICAST_IF},
    {PLAT_IP_MULTICAST_TTL, IPPROTO_IP, IP_MULTICAST_TTL},
    {PLAT_IP_MULTICAST_LOOP, IPPROTO_IP, IP_MULTICAST_LOOP},
    {PLAT_IP_ADD_MEMBERSHIP, IPPROTO_IP, IP_ADD_MEMBERSHIP},
    {PLAT_IP_DROP_MEMBERSHIP, IPPROTO_IP, IP_DROP_MEMBERSHIP},
};

u64 now_ms(void) {
  // The monotonic clock does not jump when the system time is set, so poll deadlines hold.
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (u64)t.tv_sec * 1000 + (u64)t.tv_nsec / 1000000;
}

}  // namespace

int plat_sock_open(PlatSockType type, int protocol, int nonblock) {
  int t;
  if (type == PLAT_SOCK_STREAM) t = SOCK_STREAM;
  else if (type == PLAT_SOCK_DGRAM) t = SOCK_DGRAM;
  else {
    // No system call has failed here, so errno is set by hand for posix_net_fail, which turns it
    // into PLAT_NET_EPROTONOSUPPORT.
    errno = ESOCKTNOSUPPORT;
    return posix_net_fail();
  }
  // Set while the socket is created, so no program started by another thread can inherit it in
  // between.
  t |= SOCK_CLOEXEC;
  if (nonblock) t |= SOCK_NONBLOCK;
  int fd = socket(AF_INET, t, protocol);
  return fd < 0 ? posix_net_fail() : fd;
}

int plat_sock_close(int fd) {
  // The descriptor is gone whatever close answers (also on EINTR), so it is never retried.
  return close(fd) == 0 || errno == EINTR ? 0 : posix_net_fail();
}

int plat_sock_shutdown(int fd, int how) {
  int h = how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : how == 2 ? SHUT_RDWR : -1;
  if (h < 0) {
    errno = EINVAL;
    return posix_net_fail();
  }
  return shutdown(fd, h) == 0 ? 0 : posix_net_fail();
}

int plat_sock_bind(int fd, const PlatInet *a) {
  sockaddr_in s = to_host(a);
  return bind(fd, reinterpret_cast<const sockaddr *>(&s), sizeof s) == 0 ? 0 : posix_net_fail();
}

int plat_sock_name(int fd, PlatInet *a) {
  sockaddr_in s;
  socklen_t n = sizeof s;
  memset(&s, 0, sizeof s);
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&s), &n) != 0) return posix_net_fail();
  a->addr = s.sin_addr.s_addr;
  a->port = s.sin_port;
  return 0;
}

int plat_sock_setopt(int fd, PlatSockOpt opt, const void *value, u32 len) {
  // The value goes to the host unchanged, so it must already have the layout the host expects for
  // that option.
  for (const OptRow &r : kOpts)
    if (r.opt == opt) return setsockopt(fd, r.level, r.name, value, len) == 0 ? 0 : posix_net_fail();
  errno = ENOPROTOOPT;
  return posix_net_fail();
}

long plat_sock_recvfrom(int fd, void *buf, size_t len, int flags, PlatInet *from) {
  sockaddr_in s;
  socklen_t n = sizeof s;
  // The zeroed family stays 0 when the kernel supplies no address, which the check after the call
  // relies on.
  memset(&s, 0, sizeof s);
  ssize_t r;
  // A signal restarts the call, but with PLAT_MSG_DONTWAIT the caller gets the interruption as a
  // failure.
  do r = recvfrom(fd, buf, len, host_flags(flags), reinterpret_cast<sockaddr *>(&s), &n);
  while (r < 0 && errno == EINTR && !(flags & PLAT_MSG_DONTWAIT));
  if (r < 0) return posix_net_fail();
  if (from) {
    // A connected stream socket may report no sender; from is then set to zeros.
    bool inet = n >= sizeof s && s.sin_family == AF_INET;
    from->addr = inet ? s.sin_addr.s_addr : 0;
    from->port = inet ? s.sin_port : 0;
  }
  return (long)r;
}

long plat_sock_sendto(int fd, const void *buf, size_t len, int flags, const PlatInet *to) {
  sockaddr_in s;
  // Without to, s stays unset and a null address is passed, so the socket must already be
  // connected.
  if (to) s = to_host(to);
  ssize_t r;
  do r = sendto(fd, buf, len, host_flags(flags), to ? reinterpret_cast<const sockaddr *>(&s) : nullptr,
                to ? sizeof s : 0);
  while (r < 0 && errno == EINTR && !(flags & PLAT_MSG_DONTWAIT));
  // A stream socket may take fewer than len bytes; the rest is left to the caller.
  return r < 0 ? posix_net_fail() : (long)r;
}

int plat_sock_poll(PlatPollFd *fds, int n, int ms) {
  enum { kMax = 256 };
  // The bound matches the array on the stack: 256 entries pass, 257 fail with PLAT_NET_EINVAL.
  if (n < 0 || n > kMax) {
    errno = EINVAL;
    return posix_net_fail();
  }
  pollfd p[kMax];
  for (int i = 0; i < n; i++) {
    short ev = 0;
    if (fds[i].events & PLAT_POLL_IN) ev |= POLLIN;
    if (fds[i].events & PLAT_POLL_PRI) ev |= POLLPRI;
    if (fds[i].events & PLAT_POLL_OUT) ev |= POLLOUT;
    p[i] = {fds[i].fd, ev, 0};
  }
  // Only a positive timeout needs a deadline; 0 returns at once and a negative one waits without
  // limit.
  u64 deadline = ms > 0 ? now_ms() + (u64)ms : 0;
  int wait = ms < 0 ? -1 : ms;
  int r;
  for (;;) {
    r = poll(p, (nfds_t)n, wait);
    if (r >= 0 || errno != EINTR) break;
    if (ms > 0) {
      u64 now = now_ms();
      // With ms 500 and a signal after 200 ms, the next wait is 300, so repeated signals cannot
      // stretch the total. The difference never exceeds ms and fits an int.
      wait = now >= deadline ? 0 : (int)(deadline - now);
    }
  }
  if (r < 0) return posix_net_fail();
  for (int i = 0; i < n; i++) {
    short h = p[i].revents;
    int g = 0;
    if (h & (POLLIN | POLLRDNORM | POLLRDBAND)) g |= PLAT_POLL_IN;
    if (h & POLLPRI) g |= PLAT_POLL_PRI;
    if (h & (POLLOUT | POLLWRNORM)) g |= PLAT_POLL_OUT;
    // poll reports errors, hang-ups and invalid descriptors even when they were not asked for, so
    // callers must expect these bits.
    if (h & POLLERR) g |= PLAT_POLL_ERR;
    if (h & POLLHUP) g |= PLAT_POLL_HUP;
    if (h & POLLNVAL) g |= PLAT_POLL_NVAL;
    fds[i].revents = g;
  }
  // The number of entries with events, or 0 on timeout. On failure the revents fields keep their
  // old values.
  return r;
}
