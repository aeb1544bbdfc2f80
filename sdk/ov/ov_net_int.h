// Test hooks and the translation tables of the local-network and socket services.
#pragma once

#include "platform/plat_net.h"
#include "platform/plat_types.h"

// ---- guest numbers

enum : int {
  G_EINTR = 4, G_EIO = 5, G_EBADF = 9, G_EAGAIN = 11, G_EACCES = 13, G_EINVAL = 22, G_EMFILE = 24,
  G_ENOSYS = 38, G_ENETDOWN = 50, G_ENOTSOCK = 88, G_EMSGSIZE = 90, G_ENOPROTOOPT = 92,
  G_EAFNOSUPPORT = 97, G_EADDRINUSE = 98, G_EADDRNOTAVAIL = 99, G_ENETUNREACH = 101,
  G_ECONNRESET = 104, G_ENOBUFS = 105, G_ENOTCONN = 107, G_ETIMEDOUT = 110, G_EHOSTUNREACH = 113,
};
enum : int { G_POLLIN = 1, G_POLLPRI = 2, G_POLLOUT = 4, G_POLLERR = 8, G_POLLHUP = 16, G_POLLNVAL = 32 };
enum : int { G_MSG_OOB = 1, G_MSG_PEEK = 2, G_MSG_DONTROUTE = 4, G_MSG_WAITALL = 0x40, G_MSG_DONTWAIT = 0x80 };
constexpr int G_SOCK_NONBLOCK = 0x20000000;
constexpr int G_SOCKETS = 64;  // guest descriptors are 0..63
constexpr u32 G_SOCKADDR_SIZE = 16;

// The guest error number of a host failure.
int ov_net_guest_errno(PlatNetErr e);
// Guest message flags to the host's (0x80, don't wait, is the caller's to handle).
int ov_net_host_flags(int guest_flags);
// Host poll results to the guest's bits.
int ov_net_guest_revents(int host_revents);

// Whether an IPv4 address (host byte order) lies in a local network range.
int ov_lan_local(u32 addr_host_order);
// The "a.b.c.d" of an address in network byte order into buf (16 bytes).
const char *ov_net_dotted(u32 addr_net, char buf[16]);

// Reads a guest socket-address record of len bytes at rec: 0 with the address, or a guest
// error number (97 when it is missing, shorter than 8 bytes or not IPv4).
int ov_sockaddr_read(const u8 *rec, u64 len, PlatInet *out);
// Writes a 16-byte guest socket-address record of a, cut to *len bytes, into rec; *len
// becomes 16. Nothing when rec or len is NULL.
void ov_sockaddr_write(u8 *rec, u32 *len, const PlatInet &a);

// How a guest socket option reaches the host.
enum OvOptWay { OV_OPT_HOST, OV_OPT_ACCEPT, OV_OPT_UNMAPPED };
OvOptWay ov_sockopt_map(u32 level, u32 option, PlatSockOpt *out);

// ---- hooks

// Replaces the machine's interface list in ov_lan_address (NULL puts it back).
void ov_net_set_ifaces(int (*fn)(PlatIface *out, int max));
// Forgets what ov_lan_address logged once and the first-answer line of the IP configuration.
void ov_net_forget_logs(void);
void ov_lan_forget_logs(void);
void ov_socket_forget_logs(void);
// Forgets the local mode the game set through the network service.
void ov_nifm_reset(void);
// Closes every socket of the table and forgets nifm's local mode (between tests).
void ov_net_reset(void);
// How many guest descriptors are open (not yet fully closed).
int ov_net_open_slots(void);
// How many calls hold guest descriptor fd now (tests wait for a call to have taken it).
int ov_net_slot_refs(int fd);
// The host descriptor behind a guest one, or -1 (tests poke the host side with it).
int ov_net_host_fd(int guest_fd);
// Runs fn(ctx) inside every Poll once it has read the entries and taken its references, just
// before it waits (NULL: nothing): tests rewrite the guest's entries there as another guest
// thread could.
void ov_socket_test_poll_hook(void (*fn)(void *ctx), void *ctx);
