// The socket service in LAN mode on the loopback interface: the guest's records, flags, errors
// and descriptors, and closing a descriptor that another thread waits on.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstring>
#include <string>
#include <thread>

#include "tests/sdk/ov/net/net_call.h"

namespace {


class Sockets : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    ASSERT_EQ(ov_call(ov_sym::socket_internal_Initialize, {0, 0, 0, 0}), 0u);
  }
  EnvVar lan{"KZV_LAN", "1"};

  int udp(bool nonblock = false) {
    return ov_call32(ov_sym::socket_Socket, {2, nonblock ? 0x20000002u : 2u, 17});
  }
  int bind_to(int fd, const GAddr &a) { return ov_call32(ov_sym::socket_Bind, {(u64)fd, gp(a.b), 16}); }
  // Binds to 127.0.0.1 (or any address) on a port the host picks; the port.
  u16 bind_any(int fd, bool any_address = false) {
    GAddr a(any_address ? 0 : 127, 0, 0, any_address ? 0 : 1, 0);
    EXPECT_EQ(bind_to(fd, a), 0);
    int s = ov_net_host_fd(fd);
    sockaddr_in sin;
    socklen_t n = sizeof sin;
    EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr *>(&sin), &n), 0);
    return ntohs(sin.sin_port);
  }
  long send_to(int fd, const void *buf, size_t len, int flags, const GAddr &to) {
    return (long)(i64)ov_call(ov_sym::socket_SendTo, {(u64)fd, gp(buf), len, (u64)flags, gp(to.b), 16});
  }
  long recv_from(int fd, void *buf, size_t len, int flags, u8 *rec = nullptr, u32 *rec_len = nullptr) {
    return (long)(i64)ov_call(ov_sym::socket_RecvFrom, {(u64)fd, gp(buf), len, (u64)flags, gp(rec), gp(rec_len)});
  }
  int poll(void *fds, u64 n, int ms) { return ov_call32(ov_sym::socket_Poll, {gp(fds), n, (u64)(u32)ms}); }
};

struct GPoll {
  i32 fd;
  int16_t events;
  int16_t revents;
};

// The self-test's walk over the loopback interface.
TEST_F(Sockets, UdpOnLoopbackThroughTheGuestRecords) {
  EXPECT_EQ(ov_call(ov_sym::socket_IsInitialized, {}), 1u);
  int b = ov_call32(ov_sym::socket_Socket_int, {2, 2, 17});
  int n = udp(true);
  ASSERT_GE(b, 0);
  ASSERT_GE(n, 0);
  EXPECT_NE(b, n);
  int one = 1;
  EXPECT_EQ(ov_call(ov_sym::socket_SetSockOpt, {(u64)n, 0xffff, 4, gp(&one), 4}), 0u);
  EXPECT_EQ(ov_call(ov_sym::socket_SetSockOpt, {(u64)b, 0xffff, 32, gp(&one), 4}), 0u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ov_call(ov_sym::socket_SetSockOpt, {(u64)b, 0xffff, 4117, gp(&one), 4}), 0u);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("socket: SetSockOpt level 0xffff option 0x1015 (4 bytes) not mapped, accepted"), std::string::npos)
      << log;
  u16 port = bind_any(n);
  ASSERT_NE(port, 0);
  EXPECT_EQ(bind_to(b, GAddr(127, 0, 0, 1, 0)), 0);

  char buf[64];
  EXPECT_EQ(recv_from(n, buf, sizeof buf, 0), -1);
  EXPECT_EQ(last_errno(), 11);
  EXPECT_EQ(recv_from(b, buf, sizeof buf, 0x80), -1);  // blocking socket, don't-wait flag
  EXPECT_EQ(ov_call32(ov_sym::socket_GetLastError, {}), 11);

  GAddr to_n(127, 0, 0, 1, port);
  EXPECT_EQ(send_to(b, "hello", 5, 0, to_n), 5);
  GPoll fds[2] = {{n, 1, 0x7777}, {63, 1, 0x7777}};
  EXPECT_EQ(poll(fds, 2, 1000), 2);
  EXPECT_EQ(fds[0].revents, 1);
  EXPECT_EQ(fds[1].revents, 0x20);

  u8 from[16];
  memset(from, 0xEE, sizeof from);
  u32 from_len = 16;
  memset(buf, 0, sizeof buf);
  EXPECT_EQ(recv_from(n, buf, sizeof buf, 0, from, &from_len), 5);
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(from[0], 16);
  EXPECT_EQ(from[1], 2);
  EXPECT_EQ(from[4], 127);
  EXPECT_EQ(from[5], 0);
  EXPECT_EQ(from[6], 0);
  EXPECT_EQ(from[7], 1);
  EXPECT_EQ(from_len, 16u);

  EXPECT_EQ(send_to(b, "abc", 3, 0x80, to_n), 3);
  EXPECT_EQ(recv_from(n, buf, sizeof buf, 0), 3);

  int sd = ov_call32(ov_sym::socket_Shutdown, {(u64)b, 2});
  EXPECT_TRUE(sd == 0 || (sd == -1 && last_errno() == 107)) << sd << " " << last_errno();

  EXPECT_EQ(ov_call32(ov_sym::socket_EventFd, {0, 4}), -1);
  EXPECT_EQ(last_errno(), 38);
  EXPECT_EQ(ov_call32(ov_sym::socket_EventFdWrite, {(u64)n, 1}), -1);
  EXPECT_EQ(last_errno(), 38);
  u64 ev = 0;
  EXPECT_EQ(ov_call32(ov_sym::socket_EventFdRead, {40, gp(&ev)}), -1);
  EXPECT_EQ(last_errno(), 9);

  EXPECT_EQ(ov_call(ov_sym::socket_Close, {(u64)b}), 0u);
  EXPECT_EQ(ov_call(ov_sym::socket_Close, {(u64)n}), 0u);
  EXPECT_EQ(ov_call32(ov_sym::socket_Close, {(u64)b}), -1);
  EXPECT_EQ(last_errno(), 9);
  EXPECT_EQ(ov_net_open_slots(), 0);

  u64 res = 0x1234;
  EXPECT_NE(ov_call32(ov_sym::socket_GetAddrInfo_addrinfo, {gp("example.com"), 0, 0, gp(&res)}), 0);
  EXPECT_EQ(res, 0u);
  res = 0x1234;
  EXPECT_NE(ov_call32(ov_sym::socket_GetAddrInfo, {gp("example.com"), gp("80"), 0, gp(&res)}), 0);
  EXPECT_EQ(res, 0u);
  EXPECT_EQ(ov_call(ov_sym::socket_Finalize, {}), 0u);

  EnvVar off("KZV_LAN", nullptr);
  EXPECT_EQ(ov_call32(ov_sym::socket_Socket_int, {2, 2, 17}), -1);
  EXPECT_EQ(last_errno(), 50);
}

// Calls that the game gets wrong: the error number the game expects and a line that names the reason.
TEST_F(Sockets, BadCallsGetTheirErrorAndAReason) {
  int u = udp(true);
  ASSERT_GE(u, 0);
  char buf[8] = "x";
  GAddr internet(8, 8, 8, 8, 53);
  u8 v6[16] = {16, 10, 0, 53};
  GPoll big[65] = {};
  struct Case {
    const char *what;
    std::function<long()> call;
    int err;
    const char *line;
  } cases[] = {
      {"SendTo an internet address", [&] { return send_to(u, buf, 1, 0, internet); }, 101,
       "socket: SendTo to 8.8.8.8 refused: LAN play reaches only local network addresses"},
      {"Bind to an internet address", [&] { return (long)bind_to(u, internet); }, 101,
       "socket: Bind to 8.8.8.8 refused"},
      {"Bind with a short record", [&] { return (long)ov_call32(ov_sym::socket_Bind, {(u64)u, gp(internet.b), 7}); },
       97, "socket: Bind: the address record (7 bytes, family 2) is not an IPv4 address"},
      {"SendTo an IPv6 record",
       [&] { return (long)(i64)ov_call(ov_sym::socket_SendTo, {(u64)u, gp(buf), 1, 0, gp(v6), 16}); }, 97,
       "socket: SendTo: the address record (16 bytes, family 10) is not an IPv4 address"},
      {"Bind without a record", [&] { return (long)ov_call32(ov_sym::socket_Bind, {(u64)u, 0, 16}); }, 97,
       "(16 bytes, family -1)"},
      {"SendTo a closed descriptor", [&] { return send_to(17, buf, 1, 0, GAddr(127, 0, 0, 1, 9)); }, 9,
       "socket: SendTo: descriptor 17 is not an open socket"},
      {"RecvFrom a descriptor past the table", [&] { return recv_from(64, buf, 1, 0); }, 9,
       "socket: RecvFrom: descriptor 64 is not an open socket"},
      {"SetSockOpt a negative descriptor",
       [&] { return (long)ov_call32(ov_sym::socket_SetSockOpt, {(u64)-5, 0xffff, 4, gp(buf), 4}); }, 9,
       "descriptor -5 is not an open socket"},
      {"Shutdown a closed descriptor", [&] { return (long)ov_call32(ov_sym::socket_Shutdown, {30, 2}); }, 9,
       "socket: Shutdown: descriptor 30"},
      {"Shutdown with an unknown method", [&] { return (long)ov_call32(ov_sym::socket_Shutdown, {(u64)u, 3}); }, 22,
       nullptr},
      {"Poll of 65 entries", [&] { return (long)poll(big, 65, 0); }, 22,
       "socket: Poll of 65 entries refused: at most 64"},
      {"Poll of 2^32 + 1 entries", [&] { return (long)poll(big, (1ull << 32) + 1, 0); }, 22, "Poll of 4294967297"},
      {"Poll of a null array", [&] { return (long)poll(nullptr, 1, 0); }, 22, "Poll of 1 entries"},
      {"Socket of another family", [&] { return (long)ov_call32(ov_sym::socket_Socket, {10, 2, 17}); }, 97, nullptr},
      {"Socket of a raw type", [&] { return (long)ov_call32(ov_sym::socket_Socket, {2, 3, 0}); }, 5, nullptr},
      {"Close of a closed descriptor", [&] { return (long)ov_call32(ov_sym::socket_Close, {33}); }, 9,
       "socket: Close: descriptor 33"},
  };
  for (const Case &c : cases) {
    ov_call(ov_sym::socket_EventFd, {0, 0});  // sets errno 38: each case must set its own
    testing::internal::CaptureStderr();
    long r = c.call();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, -1) << c.what;
    EXPECT_EQ(last_errno(), c.err) << c.what;
    if (c.line) EXPECT_NE(log.find(c.line), std::string::npos) << c.what << ": " << log;
  }
  EXPECT_EQ(ov_net_open_slots(), 1);
}

TEST_F(Sockets, RepeatedMistakesAreLoggedSparingly) {
  testing::internal::CaptureStderr();
  char buf[1];
  for (int i = 0; i < 100; i++) recv_from(50, buf, 1, 0);
  std::string log = testing::internal::GetCapturedStderr();
  int lines = 0;
  for (size_t at = 0; (at = log.find("descriptor 50 is not an open socket", at)) != std::string::npos; at++) lines++;
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, 8 + 7);  // the first 8, then at each power of two
}

TEST_F(Sockets, SixtyFifthSocketFailsWithEmfile) {
  for (int i = 0; i < 64; i++) ASSERT_EQ(udp(), i);
  testing::internal::CaptureStderr();
  EXPECT_EQ(udp(), -1);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(last_errno(), 24);
  EXPECT_NE(log.find("socket: no free socket (64 in use)"), std::string::npos) << log;
  EXPECT_EQ(ov_call(ov_sym::socket_Close, {7}), 0u);
  EXPECT_EQ(udp(), 7);  // a closed slot is free again
}

TEST_F(Sockets, PollWithoutOpenDescriptors) {
  GPoll closed = {5, 1, 0};
  EXPECT_EQ(poll(&closed, 1, -1), 1);  // answers at once though it may wait forever
  EXPECT_EQ(closed.revents, 32);
  GPoll ignored = {-1, 1, 0x55};
  testing::internal::CaptureStderr();
  EXPECT_EQ(poll(&ignored, 1, -1), 0);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ignored.revents, 0);
  EXPECT_NE(log.find("socket: Poll with no descriptors and no timeout"), std::string::npos) << log;
  EXPECT_EQ(poll(nullptr, 0, 1), 0);
}

TEST_F(Sockets, BroadcastReachesEverySocketOfThePort) {
  int a = udp(true), b = udp(true), s = udp();
  int one = 1;
  for (int fd : {a, b}) ASSERT_EQ(ov_call(ov_sym::socket_SetSockOpt, {(u64)fd, 0xffff, 512, gp(&one), 4}), 0u);
  u16 port = bind_any(a, true);
  ASSERT_EQ(bind_to(b, GAddr(0, 0, 0, 0, port)), 0);
  ASSERT_EQ(ov_call(ov_sym::socket_SetSockOpt, {(u64)s, 0xffff, 32, gp(&one), 4}), 0u);
  ASSERT_EQ(send_to(s, "all", 3, 0, GAddr(127, 255, 255, 255, port)), 3);
  GPoll fds[2] = {{a, 1, 0}, {b, 1, 0}};
  for (int i = 0; i < 2; i++) {
    char buf[8] = {};
    ASSERT_GE(poll(&fds[i], 1, 5000), 1);
    EXPECT_EQ(recv_from(fds[i].fd, buf, sizeof buf, 0), 3) << i;
    EXPECT_STREQ(buf, "all");
  }
}

// Another guest thread rewrites a Poll entry while the call waits. The call answers for the
// socket it polled, gives back the reference it took, and never reads the new number as a slot:
// afterwards every descriptor closes and frees its slot.
TEST_F(Sockets, PollKeepsTheEntriesItReadWhileTheGuestRewritesThem) {
  struct Rewrite {
    GPoll *entry;
    i32 to;
    static void run(void *ctx) {
      Rewrite *r = static_cast<Rewrite *>(ctx);
      r->entry->fd = r->to;
    }
  };
  int a = udp(true), b = udp(true);
  ASSERT_EQ(a, 0);
  ASSERT_EQ(b, 1);
  const u16 port = bind_any(a);
  ASSERT_EQ(send_to(b, "x", 1, 0, GAddr(127, 0, 0, 1, port)), 1);
  for (i32 to : {b, 1000, G_SOCKETS, -1}) {
    SCOPED_TRACE("rewritten to " + std::to_string(to));
    GPoll p = {a, 1, 0};
    Rewrite r{&p, to};
    ov_socket_test_poll_hook(&Rewrite::run, &r);
    const int n = poll(&p, 1, 1000);
    ov_socket_test_poll_hook(nullptr, nullptr);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(p.revents, 1) << "the answer for the socket that was polled";
  }
  EXPECT_EQ(ov_call(ov_sym::socket_Close, {(u64)a}), 0u);
  EXPECT_EQ(ov_call(ov_sym::socket_Close, {(u64)b}), 0u);
  EXPECT_EQ(ov_net_open_slots(), 0) << "a reference was kept or given back to the wrong slot";
}

// A call waiting on a descriptor wakes when another thread closes it, and the descriptor's slot
// is handed out again only after that call has left: no call meets a reused socket.
struct WaitCase {
  const char *what;
  bool poll;  // else RecvFrom
};

class CloseWhileWaiting : public Sockets, public testing::WithParamInterface<WaitCase> {};

TEST_P(CloseWhileWaiting, WakesTheWaiterAndKeepsTheSlotUntilItLeaves) {
  int fd = udp();
  ASSERT_EQ(fd, 0);
  bind_any(fd);
  std::atomic<int> done{0};
  long result = 0;
  int err = 0;
  int16_t revents = 0;
  std::thread waiter([&] {
    char buf[16];
    if (GetParam().poll) {
      GPoll p = {fd, 1, 0};
      result = poll(&p, 1, -1);
      revents = p.revents;
    } else {
      result = recv_from(fd, buf, sizeof buf, 0);
    }
    err = last_errno();
    done.store(1);
  });
  // The waiter must hold the descriptor before Close: a call that had not taken it yet could take
  // the new socket that reuses the slot below and wait on it for good. Once it holds it, Close's
  // shutdown wakes it whether or not it has reached the host's wait.
  for (int i = 0; i < 2000 && ov_net_slot_refs(fd) == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (ov_net_slot_refs(fd) != 1) {
    ADD_FAILURE() << GetParam().what << ": the call never took the descriptor";
    fflush(stdout);
    _exit(1);  // the waiter cannot be joined
  }
  EXPECT_EQ(ov_call(ov_sym::socket_Close, {(u64)fd}), 0u);
  int again = udp();  // may take slot 0 only once the waiter has left
  for (int i = 0; i < 2000 && !done.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!done.load()) {
    ADD_FAILURE() << GetParam().what << ": the waiting call never woke after Close";
    fflush(stdout);
    _exit(1);  // the waiter cannot be joined
  }
  waiter.join();
  if (GetParam().poll) {
    EXPECT_EQ(result, 1);
    EXPECT_EQ(revents, 32);
  } else {
    EXPECT_EQ(result, -1);
    EXPECT_EQ(err, 9);
  }
  EXPECT_GE(again, 0);
  EXPECT_EQ(ov_net_open_slots(), 1);
}

INSTANTIATE_TEST_SUITE_P(Calls, CloseWhileWaiting,
                         testing::Values(WaitCase{"Poll", true}, WaitCase{"RecvFrom", false}),
                         [](const testing::TestParamInfo<WaitCase> &i) { return std::string(i.param.what); });

// Two threads that close and reopen descriptors while others poll and send on them: every call
// answers, and none reaches another call's socket (the thread checker sees the table's locking).
TEST_F(Sockets, CloseAndReopenWhilePolling) {
  std::atomic<int> stop{0};
  std::thread churn([&] {
    for (int i = 0; i < 300; i++) {
      int fd = udp(true);
      if (fd >= 0) ov_call(ov_sym::socket_Close, {(u64)fd});
    }
    stop.store(1);
  });
  std::thread poller([&] {
    while (!stop.load()) {
      GPoll p[4] = {{0, 1, 0}, {1, 1, 0}, {2, 5, 0}, {3, 1, 0}};
      int r = poll(p, 4, 1);
      EXPECT_GE(r, 0);
      char buf[4];
      recv_from(1, buf, sizeof buf, 0x80);
    }
  });
  churn.join();
  poller.join();
  EXPECT_EQ(ov_net_open_slots(), 0);
}

}  // namespace
