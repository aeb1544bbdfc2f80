// A UDP round trip on loopback through the game's socket calls (LAN play on) beside the same
// round trip on plain host sockets, measured in the same iterations. Counters: the mean
// nanoseconds of one round trip each way and their ratio (override / plain).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "cpu/hostfn.h"
#include "sdk/ov/ov_net_int.h"
#include "sdk/ov/ov_rows.h"

namespace {

// Calls an override with up to six arguments in a Cpu of its own, so no register carries over
// between calls. The entry is looked up beforehand, which keeps the lookup out of the timed loops.
u64 call(const RtHostEntry *e, u64 a0 = 0, u64 a1 = 0, u64 a2 = 0, u64 a3 = 0, u64 a4 = 0, u64 a5 = 0) {
  alignas(64) Cpu c;
  c.x[0] = a0, c.x[1] = a1, c.x[2] = a2, c.x[3] = a3, c.x[4] = a4, c.x[5] = a5;
  e->fn(&c);
  return c.x[0];
}

// The port stays in network byte order, ready to be stored in an address without conversion.
u16 port_of(int s) {
  sockaddr_in a;
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
  return a.sin_port;
}

void BM_UdpRoundTrip(benchmark::State &state) {
  // Set before the first socket call, as the overrides are measured with LAN play on.
  setenv("KZV_LAN", "1", 1);
  const RtHostEntry *sock = hostfn_override(ov_sym::socket_Socket), *bind = hostfn_override(ov_sym::socket_Bind),
                    *send = hostfn_override(ov_sym::socket_SendTo), *recv = hostfn_override(ov_sym::socket_RecvFrom),
                    *close_ = hostfn_override(ov_sym::socket_Close);
  const size_t size = (size_t)state.range(0);
  char out[1500], in[1500];
  memset(out, 'x', sizeof out);

  // The game's pair: a and b on 127.0.0.1.
  u8 rec[2][16];
  int g[2];
  for (int i = 0; i < 2; i++) {
    g[i] = (int)call(sock, 2, 2, 17);
    // The game's 16-byte address: length, family 2, a two-byte port, then 127.0.0.1. Port 0 lets
    // the system choose a free one.
    u8 any[16] = {16, 2, 0, 0, 127, 0, 0, 1};
    call(bind, (u64)g[i], (u64)(uintptr_t)any, 16);
    memcpy(rec[i], any, 16);
    // The chosen port is known only after the bind, and is asked of the host socket behind the
    // game's number. Port 50000 is stored as bytes C3 50.
    u16 p = port_of(ov_net_host_fd(g[i]));
    memcpy(rec[i] + 2, &p, 2);
  }
  // The plain pair.
  int h[2];
  sockaddr_in ha[2];
  for (int i = 0; i < 2; i++) {
    h[i] = socket(AF_INET, SOCK_DGRAM, 0);
    memset(&ha[i], 0, sizeof ha[i]);
    ha[i].sin_family = AF_INET;
    ha[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(h[i], reinterpret_cast<sockaddr *>(&ha[i]), sizeof ha[i]);
    // Replaces the 0 used for the bind, so that ha[i] can serve as a destination.
    ha[i].sin_port = port_of(h[i]);
  }

  using clk = std::chrono::steady_clock;
  double plain_ns = 0, ov_ns = 0;
  // A batch of 64 spreads the cost of reading the clock.
  const int kTrips = 64;
  for (auto _ : state) {
    auto t0 = clk::now();
    for (int k = 0; k < kTrips; k++) {
      sendto(h[0], out, size, 0, reinterpret_cast<sockaddr *>(&ha[1]), sizeof ha[1]);
      recvfrom(h[1], in, sizeof in, 0, nullptr, nullptr);
      sendto(h[1], out, size, 0, reinterpret_cast<sockaddr *>(&ha[0]), sizeof ha[0]);
      recvfrom(h[0], in, sizeof in, 0, nullptr, nullptr);
    }
    auto t1 = clk::now();
    for (int k = 0; k < kTrips; k++) {
      u8 from[16];
      // Set again for every trip because the call gets its address and may change it.
      u32 from_len = 16;
      call(send, (u64)g[0], (u64)(uintptr_t)out, size, 0, (u64)(uintptr_t)rec[1], 16);
      call(recv, (u64)g[1], (u64)(uintptr_t)in, sizeof in, 0, (u64)(uintptr_t)from, (u64)(uintptr_t)&from_len);
      call(send, (u64)g[1], (u64)(uintptr_t)out, size, 0, (u64)(uintptr_t)rec[0], 16);
      call(recv, (u64)g[0], (u64)(uintptr_t)in, sizeof in, 0, (u64)(uintptr_t)from, (u64)(uintptr_t)&from_len);
    }
    auto t2 = clk::now();
    plain_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    ov_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  // 100 iterations make 6400 trips, so 64 ms in total is 10000 ns per trip. The row's own time
  // covers both pairs, so the counters are the figures to read.
  double trips = (double)state.iterations() * kTrips;
  state.counters["plain_ns"] = plain_ns / trips;
  state.counters["override_ns"] = ov_ns / trips;
  // Above 1 the override is slower: 12000 ns against 10000 ns gives 1.2.
  state.counters["ratio"] = plain_ns > 0 ? ov_ns / plain_ns : 0;
  // The library may run this function several times while it settles the iteration count, so each
  // run closes its four sockets.
  for (int i = 0; i < 2; i++) {
    call(close_, (u64)g[i]);
    close(h[i]);
  }
}
// Payload sizes in bytes; they must not exceed the 1500-byte buffers.
BENCHMARK(BM_UdpRoundTrip)->Arg(32)->Arg(1200);

}  // namespace
