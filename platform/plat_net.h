// IPv4 sockets and the machine's network interfaces, for LAN play.
//
// Addresses and ports are kept in network byte order, as they travel. Every call that fails
// returns -1 and leaves the reason for plat_net_error on the calling thread; none of them raises
// a signal (a send to a closed stream peer reports PLAT_NET_EPIPE instead).
#pragma once

#include <cstddef>

#include "platform/plat_types.h"

// Why the calling thread's last failing socket call failed. Host error numbers that have no
// counterpart here are PLAT_NET_EOTHER.
enum PlatNetErr : int {
  PLAT_NET_OK = 0,
  PLAT_NET_EINTR,
  PLAT_NET_EBADF,
  PLAT_NET_EAGAIN,
  PLAT_NET_EACCES,
  PLAT_NET_EINVAL,
  PLAT_NET_EMFILE,
  PLAT_NET_ENOTSOCK,
  PLAT_NET_EMSGSIZE,
  PLAT_NET_ENOPROTOOPT,
  PLAT_NET_EAFNOSUPPORT,
  PLAT_NET_EPROTONOSUPPORT,
  PLAT_NET_EADDRINUSE,
  PLAT_NET_EADDRNOTAVAIL,
  PLAT_NET_ENETDOWN,
  PLAT_NET_ENETUNREACH,
  PLAT_NET_EHOSTUNREACH,
  PLAT_NET_ECONNREFUSED,
  PLAT_NET_ECONNRESET,
  PLAT_NET_ENOTCONN,
  PLAT_NET_ENOBUFS,
  PLAT_NET_ETIMEDOUT,
  PLAT_NET_EFAULT,
  PLAT_NET_EPIPE,
  PLAT_NET_EOTHER,
};
PlatNetErr plat_net_error(void);

struct PlatInet {
  u32 addr;  // network byte order
  u16 port;  // network byte order
};

enum PlatSockType : int { PLAT_SOCK_STREAM = 1, PLAT_SOCK_DGRAM = 2 };

// A new IPv4 socket of that type and IP protocol number (0: the type's own); nonblock makes
// its calls fail with PLAT_NET_EAGAIN instead of waiting. The descriptor, or -1.
[[nodiscard]] int plat_sock_open(PlatSockType type, int protocol, int nonblock);
int plat_sock_close(int fd);
// how: 0 receiving, 1 sending, 2 both. Also wakes every thread waiting on fd in
// plat_sock_poll (it then sees PLAT_POLL_HUP or PLAT_POLL_IN), whatever the answer.
int plat_sock_shutdown(int fd, int how);
int plat_sock_bind(int fd, const PlatInet *a);
// The address fd is bound to.
int plat_sock_name(int fd, PlatInet *a);

enum PlatSockOpt : int {
  PLAT_SO_REUSEADDR,
  PLAT_SO_KEEPALIVE,
  PLAT_SO_BROADCAST,
  PLAT_SO_LINGER,  // value: two 32-bit ints, on and seconds
  PLAT_SO_SNDBUF,
  PLAT_SO_RCVBUF,
  PLAT_IP_TOS,
  PLAT_IP_TTL,
  PLAT_IP_MULTICAST_IF,    // value: the interface's IPv4 address
  PLAT_IP_MULTICAST_TTL,   // value: one byte or a 32-bit int
  PLAT_IP_MULTICAST_LOOP,  // value: one byte or a 32-bit int
  PLAT_IP_ADD_MEMBERSHIP,  // value: group and interface address
  PLAT_IP_DROP_MEMBERSHIP,
};
// Sets an option from len bytes at value, which the system reads itself: a value it cannot
// read fails with PLAT_NET_EFAULT rather than a fault.
int plat_sock_setopt(int fd, PlatSockOpt opt, const void *value, u32 len);

// Message flags of plat_sock_recvfrom and plat_sock_sendto.
enum : int {
  PLAT_MSG_OOB = 1,
  PLAT_MSG_PEEK = 2,
  PLAT_MSG_DONTROUTE = 4,
  PLAT_MSG_WAITALL = 8,
  PLAT_MSG_DONTWAIT = 16,
};
// One datagram (or stream bytes) into buf, which the system writes itself (an unwritable
// buffer fails with PLAT_NET_EFAULT); the sender into *from when from is not NULL (zero for a
// stream). The bytes received (a datagram longer than len is cut), or -1.
long plat_sock_recvfrom(int fd, void *buf, size_t len, int flags, PlatInet *from);
// Sends len bytes of buf to *to, or to the connected peer when to is NULL. Bytes sent, or -1.
long plat_sock_sendto(int fd, const void *buf, size_t len, int flags, const PlatInet *to);

// Poll events and results.
enum : int {
  PLAT_POLL_IN = 1,
  PLAT_POLL_PRI = 2,
  PLAT_POLL_OUT = 4,
  PLAT_POLL_ERR = 8,
  PLAT_POLL_HUP = 16,
  PLAT_POLL_NVAL = 32,
};
struct PlatPollFd {
  int fd;
  int events;
  int revents;
};
// Waits up to ms (negative: without limit, 0: not at all) until one of the n descriptors has
// something to report; an interruption by a signal waits on for the rest of the time. The
// number with non-zero revents, or -1.
int plat_sock_poll(PlatPollFd *fds, int n, int ms);

// One IPv4 address of a network interface.
struct PlatIface {
  char name[64];
  u32 addr;         // network byte order
  u32 mask;         // network byte order
  int up;           // the interface is up
  int loopback;     // a software loopback
  int has_gateway;  // a route through a gateway leaves by this interface
};
// The IPv4 addresses of the machine's interfaces, at most max; how many there are (may be
// more than max), or -1 when the system does not answer.
int plat_net_ifaces(PlatIface *out, int max);
