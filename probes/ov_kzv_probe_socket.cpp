// --probe-services: the LAN socket layer on the loopback interface, in the console's socket
// address records, flags and error numbers; internet addresses refused, LAN off again.
#include <cstdio>
#include <cstring>

#include "probes/ov_kzv_probe_int.h"
#include "probes/ov_probe_int.h"

namespace ovp {

namespace {

// Option numbers as the console passes them, not the host's. SO_UNMAPPED stands for an option that
// must be accepted with result 0 all the same.
constexpr u64 LEVEL_SOCKET = 0xffff, SO_REUSEADDR = 4, SO_BROADCAST = 32, SO_UNMAPPED = 4117;
constexpr u64 DONTWAIT = 128;
// Error numbers as the guest must see them. The trailing underscore keeps the names apart from the
// host's errno macros.
constexpr u32 ENETDOWN_ = 50, EAGAIN_ = 11, ENETUNREACH_ = 101, ENOTCONN_ = 107, EBADF_ = 9;
const u8 kInternet[4] = {8, 8, 8, 8};  // outside every local range

// The console's socket-address record: length, family, port (network order), IPv4 address.
struct SockAddr {
  u8 len, family;
  u8 port[2];
  u8 addr[4];
  u8 zero[8];
};
static_assert(sizeof(SockAddr) == 16, "the console's 16-byte IPv4 socket address");

// Builds the record in guest memory with the port's high byte first: 47000 is 0xb798 and is stored
// as b7, 98. Family 2 is IPv4.
SockAddr *sockaddr(const u8 ip[4], u16 port) {
  SockAddr *s = galloc<SockAddr>();
  s->len = 16;
  s->family = 2;
  s->port[0] = (u8)(port >> 8);
  s->port[1] = (u8)port;
  memcpy(s->addr, ip, 4);
  return s;
}

struct PollFd {
  i32 fd;
  int16_t events, revents;
};

// Results are 32-bit ints in a 64-bit register. Sign extension turns 0xffffffff into -1; read as
// 64 bits it would be 4294967295 and pass for a success.
i64 sret(u64 r) { return (i64)(i32)(u32)r; }
// Holds the error of the last failure, so it is read straight after the call in question, before
// another one can change it.
u32 err() { return (u32)call("socket::GetLastErrno"); }

}  // namespace

void kzv_sockets(void) {
  // Set before Initialize, since with KZV_LAN off the socket calls are expected to fail with
  // ENETDOWN, as the end of this function checks.
  setenv_or_clear("KZV_LAN", "1");
  static const u8 kLoop[4] = {127, 0, 0, 1};
  call("socket::SetAllocator", {0, 0, 0});
  u8 *mem = galloc(0x10000);
  check((u32)call("socket::internal::Initialize", {ga(mem), 0x10000, 0x4000, 4}) == 0, "Initialize");
  check((u32)call("socket::IsInitialized") == 1, "IsInitialized");
  i64 b = sret(call("socket::Socket(int)", {2, 2, 17}));
  // Type 2 is a datagram socket and 0x20000000 asks for nonblocking mode. So n never waits, while
  // b blocks unless a call passes DONTWAIT.
  i64 n = sret(call("socket::Socket", {2, 0x20000002, 17}));
  check(b >= 0 && n >= 0 && b != n, "Socket: %lld %lld", (long long)b, (long long)n);
  i32 *one = galloc<i32>(4);
  *one = 1;
  check(sret(call("socket::SetSockOpt", {(u64)n, LEVEL_SOCKET, SO_REUSEADDR, ga(one), 4})) == 0, "SetSockOpt SO_REUSEADDR");
  check(sret(call("socket::SetSockOpt", {(u64)b, LEVEL_SOCKET, SO_BROADCAST, ga(one), 4})) == 0, "SetSockOpt SO_BROADCAST");
  check(sret(call("socket::SetSockOpt", {(u64)b, LEVEL_SOCKET, SO_UNMAPPED, ga(one), 4})) == 0,
        "SetSockOpt unmapped option accepted");
  int port = 0;
  // Tries up to 40 ports and keeps the first that binds, as another program may hold some of them.
  // port stays 0 if all fail. b binds to port 0, which lets the system choose.
  for (int p = 47000; p < 47040 && !port; ++p)
    if (sret(call("socket::Bind(sockaddr)", {(u64)n, ga(sockaddr(kLoop, (u16)p)), 16})) == 0) port = p;
  i64 bb = sret(call("socket::Bind", {(u64)b, ga(sockaddr(kLoop, 0)), 16}));
  check(port && bb == 0, "Bind: port %d", port);

  u8 *buf = galloc(256);
  i64 r = sret(call("socket::RecvFrom(sockaddr)", {(u64)n, ga(buf), 256, 0, 0, 0}));
  check(r == -1 && err() == EAGAIN_, "RecvFrom on an empty nonblocking socket");
  // b is a blocking socket with nothing to read, so without the flag this call would wait forever.
  r = sret(call("socket::RecvFrom", {(u64)b, ga(buf), 256, DONTWAIT, 0, 0}));
  check(r == -1 && (u32)call("socket::GetLastError") == EAGAIN_, "RecvFrom with MSG_DONTWAIT");
  char *hello = gstr("hello");
  SockAddr *to = sockaddr(kLoop, (u16)port);
  check(sret(call("socket::SendTo(sockaddr)", {(u64)b, ga(hello), 5, 0, ga(to), 16})) == 5, "SendTo");
  PollFd *fds = galloc<PollFd>(2 * sizeof(PollFd));
  fds[0] = {(i32)n, 1, 0};
  // Descriptor 63 is not an open socket. It must be flagged with 0x20 (POLLNVAL) and still count
  // as ready, which makes the expected total 2.
  fds[1] = {63, 1, 0};
  i64 ready = sret(call("socket::Poll", {ga(fds), 2, 1000}));
  check(ready == 2 && (fds[0].revents & 1) && (fds[1].revents & 0x20), "Poll: %lld ready, revents %#x %#x",
        (long long)ready, (unsigned)(u16)fds[0].revents, (unsigned)(u16)fds[1].revents);
  SockAddr *from = galloc<SockAddr>();
  // The fill shows that the call itself wrote the sender's length, family and address in the
  // console's layout. fromlen goes in as the room available and must come back as 16.
  memset(from, 0xEE, sizeof *from);
  u32 *fromlen = galloc<u32>(4);
  *fromlen = 16;
  memset(buf, 0, 256);
  r = sret(call("socket::RecvFrom(sockaddr)", {(u64)n, ga(buf), 256, 0, ga(from), ga(fromlen)}));
  check(r == 5 && memcmp(buf, "hello", 5) == 0 && from->len == 16 && from->family == 2 &&
            memcmp(from->addr, kLoop, 4) == 0 && *fromlen == 16,
        "RecvFrom: %lld bytes, from len %u family %u", (long long)r, from->len, from->family);
  check(sret(call("socket::SendTo", {(u64)b, ga(hello), 3, DONTWAIT, ga(to), 16})) == 3, "SendTo with MSG_DONTWAIT");
  // Three bytes and not more: each receive returns one datagram, and the first was already taken
  // above.
  check(sret(call("socket::RecvFrom", {(u64)n, ga(buf), 256, 0, 0, 0})) == 3, "RecvFrom 2");
  SockAddr *far = sockaddr(kInternet, 53);
  r = sret(call("socket::SendTo", {(u64)b, ga(hello), 5, 0, ga(far), 16}));
  check(r == -1 && err() == ENETUNREACH_, "SendTo an internet address: refused, ENETUNREACH");
  // b is already bound, yet the expected error is ENETUNREACH, so the address has to be refused
  // before the bind is tried.
  r = sret(call("socket::Bind", {(u64)b, ga(far), 16}));
  check(r == -1 && err() == ENETUNREACH_, "Bind to an internet address: refused");
  r = sret(call("socket::Shutdown", {(u64)b, 2}));
  // b was never connected, and systems differ on shutting down such a socket, so success and
  // ENOTCONN are both accepted.
  check(r == 0 || (r == -1 && err() == ENOTCONN_), "Shutdown: %lld", (long long)r);
  u64 *counter = galloc<u64>(8);
  i64 e1 = sret(call("socket::EventFd", {0, 4}));
  // e1 is expected to be -1, so the read and write get descriptor 0xffffffff and must fail as
  // well.
  i64 e2 = sret(call("socket::EventFdWrite", {(u64)(u32)e1, 1}));
  i64 e3 = sret(call("socket::EventFdRead", {(u64)(u32)e1, ga(counter)}));
  check(e1 == -1 && e2 == -1 && e3 == -1, "EventFd unsupported on Windows");
  i64 c1 = sret(call("socket::Close", {(u64)b}));
  i64 c2 = sret(call("socket::Close", {(u64)n}));
  check(c1 == 0 && c2 == 0, "Close");
  // No socket is opened after the first Close, so the number cannot have been reused and must be
  // reported as bad.
  r = sret(call("socket::Close", {(u64)b}));
  check(r == -1 && err() == EBADF_, "Close twice: EBADF");
  char *host = gstr("services.kzv-probe.example.com");
  u64 *res = galloc<u64>(8);
  *res = 0x1234;
  r = sret(call("socket::GetAddrInfo(addrinfo)", {ga(host), 0, 0, ga(res)}));
  // A failed lookup must also clear the result pointer. It starts as 0x1234, so a pointer left
  // untouched would be noticed.
  check(r != 0 && *res == 0, "GetAddrInfo offline");
  *res = 0x1234;
  r = sret(call("socket::GetAddrInfo", {ga(host), 0, 0, ga(res)}));
  check(r != 0, "GetAddrInfo (AddrInfo)");
  // Both forms must accept a null list, which is what a failed lookup leaves behind.
  call("socket::FreeAddrInfo(addrinfo)", {0});
  call("socket::FreeAddrInfo", {0});
  check((u32)call("socket::Finalize") == 0, "Finalize");
  // Cleared only after Finalize. The next Socket call shows that the setting is read again, and
  // not just once at start-up.
  setenv_or_clear("KZV_LAN", nullptr);
  r = sret(call("socket::Socket(int)", {2, 2, 17}));
  check(r == -1 && err() == ENETDOWN_, "KZV_LAN off again: Socket -1, ENETDOWN");
  printf("socket: UDP on loopback port %d through the console's sockaddr, poll, EAGAIN and eventfd\n", port);
}

}  // namespace ovp
