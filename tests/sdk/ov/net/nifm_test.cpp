// The network service and its neighbours: a console without internet, and the local network
// only with LAN play on and local mode asked for.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include "sdk/ov/ov_net.h"
#include "tests/sdk/ov/net/net_call.h"

namespace {

// Rows with checked set to 0 are still called, which proves that an override exists and returns,
// but their result is ignored.
struct Row {
  const char *sym;
  int checked;
  u32 expected;
};

// Every row called with all eight arguments pointing into one zeroed 8 KiB block.
const Row kOffline[] = {
    {ov_sym::nifm_Initialize, 1, 0},
    {ov_sym::nifm_IsNetworkAvailable, 1, 0},
    {ov_sym::nifm_SetLocalNetworkMode, 0, 0},
    {ov_sym::nifm_CancelNetworkRequest, 0, 0},
    {ov_sym::nifm_SubmitNetworkRequestAndWait, 0, 0},
    {ov_sym::nifm_HandleNetworkRequestErrorResult, 1, 0x26e},
    {ov_sym::nifm_GetCurrentIpConfigInfo, 1, 0x26e},
    {ov_sym::nifm_GetCurrentProxySetting, 1, 0x26e},
    {ov_sym::friends_Initialize, 0, 0},
    {ov_sym::friends_SetAllocator, 0, 0},
    {ov_sym::friends_EnsureFriendListAvailable, 1, 0x279},
    {ov_sym::friends_GetPlayHistoryRegistrationKey, 1, 0x279},
    {ov_sym::friends_AddPlayHistory, 1, 0},
    {ov_sym::ldn_Initialize, 1, 0x2ccb},
    {ov_sym::ldn_Finalize, 0, 0},
    {ov_sym::ldn_GetState, 1, 0},
    {ov_sym::ldn_GetDisconnectReason, 1, 0},
    {ov_sym::ldn_Disconnect, 1, 0x2ccb},
    {ov_sym::ldn_OpenStation, 1, 0x2ccb},
    {ov_sym::ldn_CloseStation, 1, 0x2ccb},
    {ov_sym::ldn_OpenAccessPoint, 1, 0x2ccb},
    {ov_sym::ldn_CloseAccessPoint, 1, 0x2ccb},
    {ov_sym::ldn_DestroyNetwork, 1, 0x2ccb},
    {ov_sym::ldn_Scan, 1, 0x2ccb},
    {ov_sym::ldn_ScanPrivate, 1, 0x2ccb},
    {ov_sym::ldn_CreateNetwork, 1, 0x2ccb},
    {ov_sym::ldn_CreateNetworkPrivate, 1, 0x2ccb},
    {ov_sym::ldn_Connect, 1, 0x2ccb},
    {ov_sym::ldn_ConnectPrivate, 1, 0x2ccb},
    {ov_sym::ldn_GetIpv4Address, 1, 0x2ccb},
    {ov_sym::ldn_GetNetworkInfo, 1, 0x2ccb},
    {ov_sym::ldn_GetSecurityParameter, 1, 0x2ccb},
    {ov_sym::ldn_SetAdvertiseData, 1, 0x2ccb},
    {ov_sym::ldn_AddAcceptFilterEntry, 1, 0x2ccb},
    {ov_sym::ldn_SetStationAcceptPolicy, 1, 0x2ccb},
    {ov_sym::ldn_Reject, 1, 0x2ccb},
    {ov_sym::ldn_AttachStateChangeEvent, 0, 0},
    {ov_sym::nsd_GetEnvironmentIdentifier, 1, 0x26e},
    {ov_sym::nsd_ResolveEx, 1, 0x26e},
    {ov_sym::socket_internal_Initialize, 1, 0},
    {ov_sym::socket_SetAllocator, 0, 0},
    {ov_sym::socket_Finalize, 1, 0},
    {ov_sym::socket_IsInitialized, 1, 1},
    {ov_sym::socket_GetLastErrno, 1, 50},
    {ov_sym::socket_GetLastError, 1, 50},
    {ov_sym::socket_Socket_int, 0, 0},
    {ov_sym::socket_Socket, 0, 0},
    {ov_sym::socket_EventFd, 0, 0},
    {ov_sym::socket_EventFdRead, 0, 0},
    {ov_sym::socket_EventFdWrite, 0, 0},
    {ov_sym::socket_Bind, 0, 0},
    {ov_sym::socket_Bind_sockaddr, 0, 0},
    {ov_sym::socket_SetSockOpt, 0, 0},
    {ov_sym::socket_SendTo_sockaddr, 0, 0},
    {ov_sym::socket_SendTo, 0, 0},
    {ov_sym::socket_RecvFrom_sockaddr, 0, 0},
    {ov_sym::socket_RecvFrom, 0, 0},
    {ov_sym::socket_Poll, 0, 0},
    {ov_sym::socket_Shutdown, 0, 0},
    {ov_sym::socket_Close, 0, 0},
    {ov_sym::socket_GetAddrInfo_addrinfo, 1, 4},
    {ov_sym::socket_GetAddrInfo, 1, 4},
    {ov_sym::socket_FreeAddrInfo_addrinfo, 0, 0},
    {ov_sym::socket_FreeAddrInfo, 0, 0},
};

using Nifm = NetTest;

// The rows run in table order without a reset in between, so the socket rows share one state:
// IsInitialized is expected to answer 1 although Finalize ran just before it.
TEST_F(Nifm, OfflineAnswersAsAConsoleWithoutNetwork) {
  EnvVar lan("KZV_LAN", nullptr);
  // Guards against rows being lost or added unnoticed; the number has to change together with the
  // table.
  ASSERT_EQ(sizeof kOffline / sizeof kOffline[0], 64u);
  alignas(16) static u8 block[8192];
  for (const Row &r : kOffline) {
    // Cleared before each row so that what one call wrote cannot become the input of the next.
    memset(block, 0, sizeof block);
    // The eight pointers lie 1 KiB apart, which gives a call that writes through several of them
    // separate room for each.
    std::initializer_list<u64> args = {gp(block),        gp(block + 1024), gp(block + 2048), gp(block + 3072),
                                       gp(block + 4096), gp(block + 5120), gp(block + 6144), gp(block + 7168)};
    u32 got = (u32)ov_call(r.sym, args);
    if (r.checked) EXPECT_EQ(got, r.expected) << r.sym;
  }
  // No socket call touched the thread's error, and nothing opened.
  EXPECT_EQ(last_errno(), 50);
  // The socket rows got pointers as their arguments, so with LAN play off none of them may have
  // left a slot in use.
  EXPECT_EQ(ov_net_open_slots(), 0);

  // Starts at 1, and count below at 7, so the expected zeros can come only from a write by the
  // call.
  u8 flag = 1;
  EXPECT_EQ(ov_call(ov_sym::friends_CheckFriendListAvailability, {gp(&flag), gp(block)}), 0u);
  EXPECT_EQ(flag, 0);
  int count = 7;
  u8 friends[4 * 256];
  EXPECT_EQ(ov_call(ov_sym::friends_GetFriendList, {gp(&count), gp(friends), gp(block), 0, 4, gp(block)}), 0u);
  EXPECT_EQ(count, 0);
}

// Interfaces of a made-up machine, chosen by each test.
std::vector<PlatIface> g_ifaces;
// Fills at most max entries but returns the full number, so the caller can get a count larger than
// what was stored. The callback has no context argument, which is why the list sits in a global.
int fake_ifaces(PlatIface *out, int max) {
  int n = 0;
  for (const PlatIface &f : g_ifaces)
    if (n < max) out[n++] = f;
  return (int)g_ifaces.size();
}
// Builds an entry that is up, not loopback and without a gateway unless told otherwise. inet_pton
// stores the address and mask in network byte order, the order dotted() expects.
PlatIface iface(const char *name, const char *addr, const char *mask, int up = 1, int loopback = 0, int gw = 0) {
  PlatIface f;
  memset(&f, 0, sizeof f);
  snprintf(f.name, sizeof f.name, "%s", name);
  inet_pton(AF_INET, addr, &f.addr);
  inet_pton(AF_INET, mask, &f.mask);
  f.up = up;
  f.loopback = loopback;
  f.has_gateway = gw;
  return f;
}
std::string dotted(u32 a) {
  char d[16];
  return ov_net_dotted(a, d);
}

// A null addr means that the choice must fail, and then mask is not looked at. The log text needs
// to be only a part of what was printed.
struct PickCase {
  const char *what;
  std::vector<PlatIface> ifaces;
  const char *lan_ip;  // KZV_LAN_IP, or nullptr
  const char *addr;    // the answer, or nullptr for none
  const char *mask;
  const char *log;     // a line the choice must log, or nullptr
};

// Interfaces that are down, loopback or outside the local ranges drop out first. Of the rest, one
// with the default route beats a plain local network, which beats link-local and /32 entries; list
// order decides only between equals. So eth0 wins over docker0 although it comes second, and eth2
// wins from third place. A valid KZV_LAN_IP overrides this ranking, even when no interface carries
// it.
TEST_F(Nifm, ChoosesTheBestLocalAddress) {
  const PickCase cases[] = {
      {"nothing but loopback", {iface("lo", "127.0.0.1", "255.0.0.0", 1, 1)}, nullptr, nullptr, nullptr,
       "nifm: no network interface with a local network address: no LAN"},
      {"a down interface does not count", {iface("eth0", "192.168.1.5", "255.255.255.0", 0)}, nullptr, nullptr,
       nullptr, nullptr},
      {"an internet address does not count", {iface("eth0", "8.8.4.4", "255.255.255.0")}, nullptr, nullptr,
       nullptr, nullptr},
      {"the default route beats an earlier local network",
       {iface("docker0", "172.17.0.1", "255.255.0.0"), iface("eth0", "192.168.1.5", "255.255.255.0", 1, 0, 1)},
       nullptr, "192.168.1.5", "255.255.255.0", "nifm: LAN candidate 192.168.1.5/24 on eth0: default route"},
      {"a local network beats link-local and /32",
       {iface("tun0", "10.8.0.2", "255.255.255.255"), iface("eth1", "169.254.7.7", "255.255.0.0"),
        iface("eth2", "10.1.2.3", "255.255.0.0")},
       nullptr, "10.1.2.3", "255.255.0.0", "nifm: LAN candidate 169.254.7.7/16 on eth1: link-local"},
      {"the first of equal classes stays",
       {iface("a", "192.168.1.5", "255.255.255.0"), iface("b", "192.168.2.5", "255.255.255.0")}, nullptr,
       "192.168.1.5", "255.255.255.0", nullptr},
      {"only /32: answered with the warning", {iface("wg0", "10.9.9.9", "255.255.255.255")}, nullptr, "10.9.9.9",
       "255.255.255.255", "nifm: 10.9.9.9 has a /32 mask and no other interface"},
      {"KZV_LAN_IP picks its interface",
       {iface("eth0", "192.168.1.5", "255.255.255.0", 1, 0, 1), iface("eth1", "10.0.0.7", "255.0.0.0")},
       "10.0.0.7", "10.0.0.7", "255.0.0.0", nullptr},
      {"KZV_LAN_IP of no interface: itself with a /24", {iface("eth0", "192.168.1.5", "255.255.255.0")},
       "10.1.1.1", "10.1.1.1", "255.255.255.0", nullptr},
      {"KZV_LAN_IP that is not an address is ignored", {iface("eth0", "192.168.1.5", "255.255.255.0")},
       "192.168.1", "192.168.1.5", "255.255.255.0", "nifm: KZV_LAN_IP 192.168.1 is not an IPv4 address"},
      {"KZV_LAN_IP with junk", {}, "1.2.3.4x", nullptr, nullptr, "is not an IPv4 address"},
      {"KZV_LAN_IP above 255", {}, "1.2.3.256", nullptr, nullptr, "is not an IPv4 address"},
  };
  // The fake list stays installed until TearDown puts nullptr back.
  ov_net_set_ifaces(fake_ifaces);
  for (const PickCase &c : cases) {
    g_ifaces = c.ifaces;
    EnvVar ip("KZV_LAN_IP", c.lan_ip);
    // Several cases wait for a warning of the same kind, so each pass has to start as if nothing
    // had been logged yet.
    ov_net_forget_logs();
    // Only one capture of stderr may be active at a time, so it is closed right after the call,
    // before any check can leave the test.
    testing::internal::CaptureStderr();
    u32 a = 0, m = 0;
    int r = ov_lan_address(&a, &m);
    std::string log = testing::internal::GetCapturedStderr();
    if (!c.addr) {
      EXPECT_EQ(r, -1) << c.what;
    } else {
      // A failure here ends the whole test, because the address and mask have no meaning without
      // success.
      ASSERT_EQ(r, 0) << c.what;
      EXPECT_EQ(dotted(a), c.addr) << c.what;
      EXPECT_EQ(dotted(m), c.mask) << c.what;
    }
    if (c.log) EXPECT_NE(log.find(c.log), std::string::npos) << c.what << "\n" << log;
  }
}

// Walks through the combinations in one go: setting on without local mode, both on, both on
// without an interface, then setting off with local mode still on. The steps build on each other,
// since the local mode set by one call lasts into the next.
TEST_F(Nifm, LanModeNeedsTheSettingAndTheGamesLocalMode) {
  ov_net_set_ifaces(fake_ifaces);
  g_ifaces = {iface("eth0", "192.168.10.20", "255.255.255.0", 1, 0, 1)};
  u32 out[5];
  auto config = [&] {
    // Refilled on each call so that addresses left by an earlier success cannot satisfy a later
    // check.
    memset(out, 0xAA, sizeof out);
    return (u32)ov_call(ov_sym::nifm_GetCurrentIpConfigInfo,
                        {gp(&out[0]), gp(&out[1]), gp(&out[2]), gp(&out[3]), gp(&out[4])});
  };
  {
    // The block ends this variable's life before the same name is set to "0" further down.
    EnvVar lan("KZV_LAN", "1");
    ov_call(ov_sym::nifm_SetLocalNetworkMode, {0});
    EXPECT_EQ(ov_call(ov_sym::nifm_IsNetworkAvailable, {}), 0u);  // an internet request stays unavailable
    EXPECT_EQ(config(), 0x26eu);
    ov_call(ov_sym::nifm_SetLocalNetworkMode, {0x101});  // a boolean: the low byte counts
    EXPECT_EQ(ov_call(ov_sym::nifm_IsNetworkAvailable, {}), 1u);
    // The answer follows the mode and not the argument: here 0x26e goes in and 0 comes out, while
    // at the end of the test 0 goes in and 0x26e comes out.
    EXPECT_EQ(ov_call(ov_sym::nifm_HandleNetworkRequestErrorResult, {0x26e}), 0u);
    // Both calls must fall inside one capture, as the log is then searched for a second copy of
    // the same line.
    testing::internal::CaptureStderr();
    EXPECT_EQ(config(), 0u);
    EXPECT_EQ(config(), 0u);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dotted(out[0]), "192.168.10.20");
    EXPECT_EQ(dotted(out[1]), "255.255.255.0");
    EXPECT_EQ(dotted(out[2]), "192.168.10.1");
    EXPECT_EQ(dotted(out[3]), "192.168.10.1");
    EXPECT_EQ(dotted(out[4]), "192.168.10.1");
    const char *line = "nifm: LAN mode, address 192.168.10.20 mask 255.255.255.0 (KZV_LAN)";
    size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    // Searching again from one place past the first match finds any second copy of the line.
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "logged once: " << log;
    // Null outputs are skipped.
    EXPECT_EQ(ov_call(ov_sym::nifm_GetCurrentIpConfigInfo, {gp(&out[0]), 0, 0, 0, 0}), 0u);
    // No LAN address: no network.
    g_ifaces.clear();
    // Both switches are still on, so this failure shows that the interfaces are read again on each
    // call and the earlier address is not kept.
    EXPECT_EQ(config(), 0x26eu);
  }
  // Local mode was never switched off again, so the answers below depend on the setting alone and
  // show that it is read anew after the earlier calls.
  EnvVar lan("KZV_LAN", "0");
  EXPECT_EQ(ov_call(ov_sym::nifm_IsNetworkAvailable, {}), 0u);
  EXPECT_EQ(ov_call(ov_sym::nifm_HandleNetworkRequestErrorResult, {0}), 0x26eu);
  EXPECT_EQ(ov_lan(), 0);
}

}  // namespace
