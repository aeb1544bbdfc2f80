// LAN play between processes on this machine, and peers the game must not hear from.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "tests/sdk/ov/net/net_call.h"

namespace {

// A port that was free a moment ago.
u16 free_port() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

// One LAN instance's calls.
struct Peer {
  int udp() { return ov_call32(ov_sym::socket_Socket, {2, 2, 17}); }
  bool opt(int fd, u32 option) {
    int one = 1;
    return ov_call(ov_sym::socket_SetSockOpt, {(u64)fd, 0xffff, option, gp(&one), 4}) == 0;
  }
  bool bind(int fd, const GAddr &a) { return ov_call32(ov_sym::socket_Bind, {(u64)fd, gp(a.b), 16}) == 0; }
  long send(int fd, const std::string &text, const GAddr &to) {
    return (long)(i64)ov_call(ov_sym::socket_SendTo, {(u64)fd, gp(text.data()), text.size(), 0, gp(to.b), 16});
  }
  // The next datagram, waiting up to ms; "" on time-out. *from_port gets the sender's port.
  std::string recv(int fd, int ms, u16 *from_port = nullptr, u8 *from_addr = nullptr) {
    struct {
      i32 fd;
      int16_t events, revents;
    } p = {fd, 1, 0};
    if (ov_call32(ov_sym::socket_Poll, {gp(&p), 1, (u64)(u32)ms}) != 1) return "";
    char buf[256];
    u8 rec[16] = {};
    u32 len = 16;
    long n = (long)(i64)ov_call(ov_sym::socket_RecvFrom, {(u64)fd, gp(buf), sizeof buf, 0x80, gp(rec), gp(&len)});
    if (n < 0) return "";
    if (from_port) *from_port = (u16)(rec[2] << 8 | rec[3]);
    if (from_addr) memcpy(from_addr, rec + 4, 4);
    return std::string(buf, (size_t)n);
  }
};

// Runs fn in a forked child that reports through its exit code and output; killed after 20 s.
struct Child {
  pid_t pid = -1;
  int out = -1;
};
template <typename F>
Child spawn(F fn) {
  int p[2];
  if (pipe(p) != 0) return {};
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    alarm(20);
    close(p[0]);
    dup2(p[1], 1);
    dup2(p[1], 2);
    int code = fn();
    fflush(stdout);
    fflush(stderr);
    _exit(code);
  }
  close(p[1]);
  return {pid, p[0]};
}
int finish(const Child &c, std::string *output) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(c.out, buf, sizeof buf);
    if (n > 0) output->append(buf, (size_t)n);
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  close(c.out);
  int st = 0;
  while (waitpid(c.pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

using LanPeers = NetTest;

// Two processes find each other by unicast, then hear one broadcast on the shared port.
TEST_F(LanPeers, TwoInstancesExchangeUnicastAndBroadcast) {
  EnvVar lan("KZV_LAN", "1");
  u16 pa = free_port(), pb = free_port(), pbc = free_port();
  ASSERT_TRUE(pa && pb && pbc && pa != pb && pb != pbc && pa != pbc);

  Child b = spawn([&] {
    Peer me;
    int ub = me.udp(), bb = me.udp();
    if (ub < 0 || bb < 0 || !me.opt(bb, 4) || !me.bind(ub, GAddr(127, 0, 0, 1, pb)) ||
        !me.bind(bb, GAddr(0, 0, 0, 0, pbc))) {
      printf("B: set-up failed, errno %d\n", ov_call32(ov_sym::socket_GetLastErrno, {}));
      return 2;
    }
    std::string got;
    for (int i = 0; i < 200 && got != "ack"; i++) {
      me.send(ub, "ready", GAddr(127, 0, 0, 1, pa));
      got = me.recv(ub, 50);
    }
    if (got != "ack") return printf("B: no ack\n"), 3;
    got = me.recv(bb, 10000);
    if (got != "to all") return printf("B: broadcast: '%s'\n", got.c_str()), 4;
    me.send(ub, "heard it", GAddr(127, 0, 0, 1, pa));
    return 0;
  });
  ASSERT_GT(b.pid, 0);

  Peer me;
  int ua = me.udp(), ba = me.udp();
  ASSERT_GE(ua, 0);
  ASSERT_GE(ba, 0);
  EXPECT_TRUE(me.opt(ba, 4));
  EXPECT_TRUE(me.opt(ua, 32));
  EXPECT_TRUE(me.bind(ua, GAddr(127, 0, 0, 1, pa)));
  EXPECT_TRUE(me.bind(ba, GAddr(0, 0, 0, 0, pbc)));
  u16 from = 0;
  std::string got = me.recv(ua, 10000, &from);
  EXPECT_EQ(got, "ready");
  EXPECT_EQ(from, pb);
  EXPECT_EQ(me.send(ua, "ack", GAddr(127, 0, 0, 1, pb)), 3);
  EXPECT_EQ(me.send(ua, "to all", GAddr(127, 255, 255, 255, pbc)), 6);
  EXPECT_EQ(me.recv(ba, 10000), "to all");  // the sender's own machine hears it too
  for (int i = 0; i < 50 && got != "heard it"; i++) got = me.recv(ua, 200);  // late "ready"s are skipped
  EXPECT_EQ(got, "heard it");
  std::string out;
  EXPECT_EQ(finish(b, &out), 0) << out;
}

// Makes the calling (single-threaded) process the only one in a network of its own whose loopback
// also carries 203.0.113.7, an address outside every local range; 0 when the system refuses.
bool private_network_with_foreign_address() {
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq r = {};
  snprintf(r.ifr_name, sizeof r.ifr_name, "lo");
  if (ioctl(s, SIOCGIFFLAGS, &r) != 0) return false;
  r.ifr_flags |= IFF_UP | IFF_RUNNING;
  if (ioctl(s, SIOCSIFFLAGS, &r) != 0) return false;
  ifreq a = {};
  snprintf(a.ifr_name, sizeof a.ifr_name, "lo:1");
  auto *sin = reinterpret_cast<sockaddr_in *>(&a.ifr_addr);
  sin->sin_family = AF_INET;
  inet_pton(AF_INET, "203.0.113.7", &sin->sin_addr);
  if (ioctl(s, SIOCSIFADDR, &a) != 0) return false;
  inet_pton(AF_INET, "255.255.255.255", &sin->sin_addr);
  if (ioctl(s, SIOCSIFNETMASK, &a) != 0) return false;
  close(s);
  return true;
}

// A plain host socket bound to addr that sends text to 127.0.0.1:port.
void plain_send(const char *addr, u16 port, const char *text) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, addr, &a.sin_addr);
  bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  sendto(s, text, strlen(text), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
  close(s);
}

// Datagrams from outside the local ranges never reach the game: a waiting receive skips them, a
// non-blocking one finds nothing, and the refusal names the sender.
TEST_F(LanPeers, ForeignPeersAreDropped) {
  EnvVar lan("KZV_LAN", "1");
  Child c = spawn([] {
    if (!private_network_with_foreign_address()) return printf("no private network: %s\n", strerror(errno)), 77;
    Peer me;
    int fd = me.udp();
    const u16 port = 47010;
    if (fd < 0 || !me.bind(fd, GAddr(0, 0, 0, 0, port))) return printf("set-up failed\n"), 2;
    plain_send("203.0.113.7", port, "foreign");
    plain_send("127.0.0.1", port, "local");
    char buf[32] = {};
    u8 rec[16] = {};
    u32 len = 16;
    long n = (long)(i64)ov_call(ov_sym::socket_RecvFrom, {(u64)fd, gp(buf), sizeof buf, 0, gp(rec), gp(&len)});
    printf("blocking: %ld '%.*s' from %u.%u.%u.%u\n", n, n > 0 ? (int)n : 0, buf, rec[4], rec[5], rec[6], rec[7]);
    plain_send("203.0.113.7", port, "foreign");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    n = (long)(i64)ov_call(ov_sym::socket_RecvFrom, {(u64)fd, gp(buf), sizeof buf, 0x80, 0, 0});
    printf("dontwait: %ld errno %d\n", n, ov_call32(ov_sym::socket_GetLastErrno, {}));
    plain_send("203.0.113.7", port, "peeked");
    plain_send("127.0.0.1", port, "after");
    n = (long)(i64)ov_call(ov_sym::socket_RecvFrom, {(u64)fd, gp(buf), sizeof buf, 2, 0, 0});
    printf("peek: %ld '%.*s'\n", n, n > 0 ? (int)n : 0, buf);
    return 0;
  });
  ASSERT_GT(c.pid, 0);
  std::string out;
  int code = finish(c, &out);
  if (code == 77) GTEST_SKIP() << "this system gives no unprivileged network namespace (unshare): " << out;
  ASSERT_EQ(code, 0) << out;
  EXPECT_NE(out.find("blocking: 5 'local' from 127.0.0.1"), std::string::npos) << out;
  EXPECT_NE(out.find("dontwait: -1 errno 11"), std::string::npos) << out;
  EXPECT_NE(out.find("peek: 5 'after'"), std::string::npos) << out;
  EXPECT_NE(out.find("socket: RecvFrom from 203.0.113.7 refused: LAN play reaches only local network addresses"),
            std::string::npos)
      << out;
}

}  // namespace
