// The translation tables between the guest's socket numbers and records and the host's.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/net/posix_net_int.h"
#include "sdk/ov/ov_net_int.h"

namespace {

struct ErrCase {
  int host;
  int guest;
};

// Host error numbers the socket calls can give, through both tables, to what the game sees.
TEST(NetErrno, HostErrorsReachTheGuestNumbers) {
  // Several host errors share one guest number, for example EACCES and EPERM both give 13. Errors
  // without a closer match, and 0 as well, end at 5.
  const ErrCase cases[] = {
      {EINTR, 4},          {EBADF, 88},          {EAGAIN, 11},        {EWOULDBLOCK, 11},
      {EACCES, 13},        {EPERM, 13},          {EINVAL, 22},        {EMFILE, 24},
      {ENFILE, 24},        {ENOTSOCK, 88},       {EMSGSIZE, 90},      {ENOPROTOOPT, 92},
      {EAFNOSUPPORT, 97},  {EADDRINUSE, 98},     {EADDRNOTAVAIL, 99}, {ENETUNREACH, 101},
      {ENETDOWN, 101},     {ECONNRESET, 104},    {ECONNREFUSED, 104}, {EPIPE, 104},
      {ENOBUFS, 105},      {ENOMEM, 105},        {ENOTCONN, 107},     {EDESTADDRREQ, 107},
      {ETIMEDOUT, 110},    {EHOSTUNREACH, 113},  {EHOSTDOWN, 113},    {EPROTONOSUPPORT, 5},
      {EFAULT, 5},         {ELOOP, 5},           {0, 5},
  };
  for (const ErrCase &c : cases)
    EXPECT_EQ(ov_net_guest_errno(posix_net_err_of(c.host)), c.guest) << strerror(c.host);
}

TEST(NetFlags, GuestMessageFlagsToTheHost) {
  EXPECT_EQ(ov_net_host_flags(0), 0);
  // Combined bits in one call show that each is translated on its own and the results are joined.
  EXPECT_EQ(ov_net_host_flags(1 | 2 | 4), PLAT_MSG_OOB | PLAT_MSG_PEEK | PLAT_MSG_DONTROUTE);
  EXPECT_EQ(ov_net_host_flags(0x40), PLAT_MSG_WAITALL);
  EXPECT_EQ(ov_net_host_flags(0x80), 0);  // the caller waits or not; the host call never does
  // Bits with no host counterpart are dropped silently; they do not make the translation fail.
  EXPECT_EQ(ov_net_host_flags(0x8 | 0x100 | 0x20000), 0);
  // This is the opposite direction, from host poll results to guest bits. The two calls expect 17
  // and 46, which together cover the six bits of 63 without overlap.
  EXPECT_EQ(ov_net_guest_revents(PLAT_POLL_IN | PLAT_POLL_HUP), 1 | 16);
  EXPECT_EQ(ov_net_guest_revents(PLAT_POLL_PRI | PLAT_POLL_OUT | PLAT_POLL_ERR | PLAT_POLL_NVAL), 2 | 4 | 8 | 32);
}

TEST(NetRanges, OnlyLocalNetworkAddresses) {
  struct Case {
    const char *addr;
    int local;
  } cases[] = {
      {"0.0.0.0", 1},         {"0.0.0.1", 0},       {"10.0.0.1", 1},        {"10.255.255.255", 1},
      {"11.0.0.1", 0},        {"127.0.0.1", 1},     {"127.255.255.255", 1}, {"172.16.0.1", 1},
      {"172.31.255.254", 1},  {"172.32.0.1", 0},    {"172.15.255.255", 0},  {"192.168.1.2", 1},
      {"192.169.0.1", 0},     {"100.64.0.1", 1},    {"100.127.255.255", 1}, {"100.128.0.1", 0},
      {"169.254.3.4", 1},     {"169.253.0.1", 0},   {"224.0.0.251", 1},     {"239.255.255.250", 1},
      {"240.0.0.1", 0},       {"255.255.255.255", 1}, {"255.255.255.254", 0}, {"8.8.8.8", 0},
      {"203.0.113.7", 0},
  };
  for (const Case &c : cases) {
    in_addr a;
    ASSERT_EQ(inet_pton(AF_INET, c.addr, &a), 1);
    // The range check takes the address in host byte order, but the formatter below takes it in
    // network order, hence ntohl on this line alone.
    EXPECT_EQ(ov_lan_local(ntohl(a.s_addr)), c.local) << c.addr;
    char d[16];
    EXPECT_STREQ(ov_net_dotted(a.s_addr, d), c.addr);
  }
}

TEST(NetRecords, ReadsOnlyIPv4RecordsOfEightBytesOrMore) {
  // The bytes are record length, family 2, the port high byte first (0x1f90 is 8080) and then the
  // address, which makes 0xc0a80009.
  const u8 good[16] = {16, 2, 0x1f, 0x90, 192, 168, 0, 9};
  // Long enough to be read, so family 10 is what gets it refused.
  u8 v6[16] = {16, 10, 0x1f, 0x90};
  struct Case {
    const u8 *rec;
    u64 len;
    // The error is a guest number: 97 is also what EAFNOSUPPORT becomes in the errno table. Eight
    // bytes reach to the end of the address, so length 7 fails and 8 passes; there is no upper
    // limit, as ~0ull shows.
    int err;
  } cases[] = {
      {nullptr, 16, 97}, {good, 0, 97}, {good, 7, 97}, {v6, 16, 97}, {good, 8, 0}, {good, 16, 0}, {good, ~0ull, 0},
  };
  for (const Case &c : cases) {
    // Starts with values that differ from the expected ones, so a reader that returns 0 without
    // filling the result fails.
    PlatInet a = {1, 1};
    EXPECT_EQ(ov_sockaddr_read(c.rec, c.len, &a), c.err) << c.len;
    if (c.err == 0) {
      EXPECT_EQ(a.port, htons(8080));
      EXPECT_EQ(a.addr, htonl(0xc0a80009));
    }
  }
}

TEST(NetRecords, WritesTheSenderCutToTheGivenLength) {
  PlatInet a = {htonl(0x7f000001), htons(47000)};
  // Port 47000 is 0xb798, stored high byte first.
  const u8 full[16] = {16, 2, 0xb7, 0x98, 127, 0, 0, 1};
  // The length goes in as the room available and comes out as the full record size, even when the
  // record was cut. With 4 given, only 16, 2, 0xb7, 0x98 are written, yet len becomes 16; with 64
  // given, the write still stops after 16 bytes.
  for (u32 given : {0u, 1u, 4u, 8u, 15u, 16u, 64u}) {
    u8 rec[64];
    memset(rec, 0xEE, sizeof rec);
    u32 len = given;
    ov_sockaddr_write(rec, &len, a);
    EXPECT_EQ(len, 16u);
    u32 n = given < 16 ? given : 16;
    EXPECT_EQ(memcmp(rec, full, n), 0) << given;
    for (u32 i = n; i < sizeof rec; i++) ASSERT_EQ(rec[i], 0xEE) << given << " byte " << i;
  }
  u32 len = 16;
  ov_sockaddr_write(nullptr, &len, a);  // no record: nothing written
  EXPECT_EQ(len, 16u);
}

TEST(NetOptions, GuestOptionsToHostOptions) {
  // An option number has meaning only together with its level: 4 is the TTL at level 0, address
  // reuse at 0xffff and unmapped at level 1. In rows that are not OV_OPT_HOST the opt value is a
  // filler and is not compared.
  struct Case {
    u32 level, option;
    OvOptWay way;
    PlatSockOpt opt;
  } cases[] = {
      {0, 3, OV_OPT_HOST, PLAT_IP_TOS},
      {0, 4, OV_OPT_HOST, PLAT_IP_TTL},
      {0, 9, OV_OPT_HOST, PLAT_IP_MULTICAST_IF},
      {0, 10, OV_OPT_HOST, PLAT_IP_MULTICAST_TTL},
      {0, 11, OV_OPT_HOST, PLAT_IP_MULTICAST_LOOP},
      {0, 12, OV_OPT_HOST, PLAT_IP_ADD_MEMBERSHIP},
      {0, 13, OV_OPT_HOST, PLAT_IP_DROP_MEMBERSHIP},
      {0, 1, OV_OPT_UNMAPPED, PLAT_SO_REUSEADDR},
      {0, 14, OV_OPT_UNMAPPED, PLAT_SO_REUSEADDR},
      {0xffff, 4, OV_OPT_HOST, PLAT_SO_REUSEADDR},
      {0xffff, 512, OV_OPT_HOST, PLAT_SO_REUSEADDR},
      {0xffff, 8, OV_OPT_HOST, PLAT_SO_KEEPALIVE},
      {0xffff, 32, OV_OPT_HOST, PLAT_SO_BROADCAST},
      {0xffff, 128, OV_OPT_HOST, PLAT_SO_LINGER},
      {0xffff, 4097, OV_OPT_HOST, PLAT_SO_SNDBUF},
      {0xffff, 4098, OV_OPT_HOST, PLAT_SO_RCVBUF},
      {0xffff, 2048, OV_OPT_ACCEPT, PLAT_SO_REUSEADDR},
      {0xffff, 4117, OV_OPT_UNMAPPED, PLAT_SO_REUSEADDR},
      {6, 1, OV_OPT_UNMAPPED, PLAT_SO_REUSEADDR},
      {1, 4, OV_OPT_UNMAPPED, PLAT_SO_REUSEADDR},
  };
  for (const Case &c : cases) {
    PlatSockOpt opt = PLAT_SO_REUSEADDR;
    EXPECT_EQ(ov_sockopt_map(c.level, c.option, &opt), c.way) << c.level << "/" << c.option;
    if (c.way == OV_OPT_HOST) EXPECT_EQ(opt, c.opt) << c.level << "/" << c.option;
  }
}

// The kernel's routing table: only an up route through a non-zero gateway counts, and lines that
// do not parse are skipped.
TEST(NetRoutes, GatewaysFromTheRoutingTable) {
  // Gateways are hex with the bytes reversed, so 0101A8C0 is 192.168.1.1. In the flags, bit 1
  // means up and bit 2 means gateway: down0 has 0002 and fails for lack of the first. The second
  // eth0 row has no gateway, which must not undo the first one. Fields may be parted by tabs or by
  // spaces, as in the tun0 row.
  const std::string table =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
      "wlan0\t0002A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n"
      "down0\t00000000\t0101A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
      "zero0\t00000000\t00000000\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
      "bad0\t00000000\tzz01A8C0\t0003\n"
      "short0\t00000000\n"
      "\n"
      "tun0 00000000 0100000A 0003 0 0 0 00000000 0 0 0";  // no line end at the end
  // "Iface" checks that the header is not taken for a route, and "eth" that a name must match
  // whole, not as a prefix of eth0.
  struct Case {
    const char *name;
    int gw;
  } cases[] = {{"eth0", 1}, {"wlan0", 0}, {"down0", 0}, {"zero0", 0}, {"bad0", 0},
               {"short0", 0}, {"tun0", 1}, {"Iface", 0}, {"eth", 0}};
  for (const Case &c : cases)
    EXPECT_EQ(posix_route_has_gateway(table.data(), table.size(), c.name), c.gw) << c.name;
  EXPECT_EQ(posix_route_has_gateway("", 0, "eth0"), 0);
  // A header-less table still counts its rows.
  const std::string bare = "eth1 00000000 0101A8C0 0003 0 0 0 00000000 0 0 0\n";
  EXPECT_EQ(posix_route_has_gateway(bare.data(), bare.size(), "eth1"), 1);
}

}  // namespace
