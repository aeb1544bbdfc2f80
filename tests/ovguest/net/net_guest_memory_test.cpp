// The socket calls on the game's own memory: the system reads and writes it itself, and fails
// with EFAULT on pages that are only reserved or that a freeze keeps read-only, where a write
// by the runtime's code would have been repaired. So the calls prepare the ranges first.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "core/memory/memory.h"
#include "core/memory/memory_int.h"
#include "tests/sdk/ov/net/net_call.h"
#include "tests/support/child.h"

namespace {

constexpr u64 MiB = 1ull << 20;

// The guest layout, reserved once per process around a module window, as the memory tests do;
// each test changes it only in a child process.
void guest_layout() {
  static std::once_flag once;
  std::call_once(once, [] { mem_reserve_layout(0x7000000000ull, 0x7001000000ull); });
}

void in_child(const std::function<void()> &body) {
  guest_layout();
  ChildResult r = run_in_child([&] {
    alarm(30);
    setenv("KZV_LAN", "1", 1);
    body();
    fflush(stdout);
    fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

u64 heap() { return mem_layout()->heap.base; }

// A guest UDP socket on 127.0.0.1 and its port (network order).
int guest_udp(u16 *port) {
  int fd = ov_call32(ov_sym::socket_Socket, {2, 2, 17});
  GAddr a(127, 0, 0, 1, 0);
  EXPECT_EQ(ov_call32(ov_sym::socket_Bind, {(u64)fd, gp(a.b), 16}), 0);
  sockaddr_in sin;
  socklen_t n = sizeof sin;
  getsockname(ov_net_host_fd(fd), reinterpret_cast<sockaddr *>(&sin), &n);
  *port = sin.sin_port;
  return fd;
}

struct PageCase {
  const char *what;
  bool freeze;  // a frozen region, else pages only reserved
};

class GuestPages : public testing::TestWithParam<PageCase> {};

TEST_P(GuestPages, ReceiveIntoAndSendFromTheGamesMemory) {
  const PageCase pc = GetParam();
  in_child([pc] {
    ASSERT_EQ(mem_set_heap_size(4 * MiB, nullptr), 0u);
    u64 buf = heap() + 64 * 1024, src = heap() + 2 * MiB + 8192, rec = heap() + 256 * 1024;
    if (pc.freeze) {
      memset(reinterpret_cast<void *>(heap()), 0, 4096);          // committed and written once
      memset(reinterpret_cast<void *>(heap() + 2 * MiB), 0, 4096);
      memcpy(reinterpret_cast<void *>(src), "guest", 5);
      ASSERT_EQ(mem_freeze(heap()), 1);
      ASSERT_EQ(mem_freeze(heap() + 2 * MiB), 1);
    }
    u16 pa, pb;
    int a = guest_udp(&pa), b = guest_udp(&pb);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    GAddr to_b(127, 0, 0, 1, ntohs(pb));
    // Sending from pages the system cannot read yet.
    long sent = (long)(i64)ov_call(ov_sym::socket_SendTo, {(u64)a, src, 5, 0, gp(to_b.b), 16});
    EXPECT_EQ(sent, 5) << "errno " << ov_call32(ov_sym::socket_GetLastErrno, {});
    // Receiving into pages the system cannot write, the sender's record among them.
    u32 *len = reinterpret_cast<u32 *>(rec + 16);
    long got = (long)(i64)ov_call(ov_sym::socket_RecvFrom, {(u64)b, buf, 64, 0, rec, rec + 16});
    EXPECT_EQ(got, 5) << "errno " << ov_call32(ov_sym::socket_GetLastErrno, {});
    if (got == 5 && pc.freeze) EXPECT_EQ(memcmp(reinterpret_cast<void *>(buf), "guest", 5), 0);
    EXPECT_EQ(*len, 16u);
    // An option value on a page only reserved.
    u64 opt = heap() + 3 * MiB + 4096;
    if (!pc.freeze) EXPECT_EQ(ov_call32(ov_sym::socket_SetSockOpt, {(u64)a, 0xffff, 32, opt, 4}), 0);
  });
}

INSTANTIATE_TEST_SUITE_P(Kinds, GuestPages,
                         testing::Values(PageCase{"Reserved", false}, PageCase{"Frozen", true}),
                         [](const testing::TestParamInfo<PageCase> &i) { return std::string(i.param.what); });

}  // namespace
