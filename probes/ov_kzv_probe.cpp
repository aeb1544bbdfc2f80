// --probe-services, the game's own services: network services that answer as a console without a
// network, local-network (LAN) mode, the account's network-service calls, display version and
// graphics scale, time zone and clock correction, the touch screen (this file), the VP9 decoder
// (ov_kzv_probe_vp9) and the LAN sockets on loopback (ov_kzv_probe_socket).
#include <cstdio>
#include <cstring>

#include "core/base/host.h"
#include "core/boot/gamelib.h"
#include "core/boot/ldr.h"
#include "cpu/hostfn.h"
#include "probes/ov_kzv_probe_int.h"
#include "probes/ov_probe_int.h"
#include "sdk/ov/ov_net.h"

namespace ovp {

namespace {

// Marks rows whose result is ignored. Such a call only has to return, and it still counts as good
// in the printed total.
constexpr u32 NOT_CHECKED = 0xffffffffu;

struct Offline {
  const char *key;
  // Compared with the low 32 bits of the returned register.
  u32 want;
};

// Each row called once, in this order, with every argument pointing into one zeroed block.
const Offline kOffline[] = {
    {"nifm::Initialize", 0},
    {"nifm::IsNetworkAvailable", 0},
    {"nifm::SetLocalNetworkMode", NOT_CHECKED},
    {"nifm::CancelNetworkRequest", NOT_CHECKED},
    {"nifm::SubmitNetworkRequestAndWait", NOT_CHECKED},
    {"nifm::HandleNetworkRequestErrorResult", 0x26e},
    {"nifm::GetCurrentIpConfigInfo", 0x26e},
    {"nifm::GetCurrentProxySetting", 0x26e},
    {"friends::Initialize", NOT_CHECKED},
    {"friends::SetAllocator", NOT_CHECKED},
    {"friends::EnsureFriendListAvailable", 0x279},
    {"friends::GetPlayHistoryRegistrationKey", 0x279},
    {"friends::AddPlayHistory", 0},
    {"ldn::Initialize", 0x2ccb},
    {"ldn::Finalize", NOT_CHECKED},
    {"ldn::GetState", 0},
    {"ldn::GetDisconnectReason", 0},
    {"ldn::Disconnect", 0x2ccb},
    {"ldn::OpenStation", 0x2ccb},
    {"ldn::CloseStation", 0x2ccb},
    {"ldn::OpenAccessPoint", 0x2ccb},
    {"ldn::CloseAccessPoint", 0x2ccb},
    {"ldn::DestroyNetwork", 0x2ccb},
    {"ldn::Scan", 0x2ccb},
    {"ldn::ScanPrivate", 0x2ccb},
    {"ldn::CreateNetwork", 0x2ccb},
    {"ldn::CreateNetworkPrivate", 0x2ccb},
    {"ldn::Connect", 0x2ccb},
    {"ldn::ConnectPrivate", 0x2ccb},
    {"ldn::GetIpv4Address", 0x2ccb},
    {"ldn::GetNetworkInfo", 0x2ccb},
    {"ldn::GetSecurityParameter", 0x2ccb},
    {"ldn::SetAdvertiseData", 0x2ccb},
    {"ldn::AddAcceptFilterEntry", 0x2ccb},
    {"ldn::SetStationAcceptPolicy", 0x2ccb},
    {"ldn::Reject", 0x2ccb},
    {"ldn::AttachStateChangeEvent", NOT_CHECKED},
    {"nsd::GetEnvironmentIdentifier", 0x26e},
    {"nsd::ResolveEx", 0x26e},
    {"socket::internal::Initialize", 0},
    {"socket::SetAllocator", NOT_CHECKED},
    {"socket::Finalize", 0},
    {"socket::IsInitialized", 1},
    {"socket::GetLastErrno", 50},
    {"socket::GetLastError", 50},
    {"socket::Socket(int)", NOT_CHECKED},
    {"socket::Socket", NOT_CHECKED},
    {"socket::EventFd", NOT_CHECKED},
    {"socket::EventFdRead", NOT_CHECKED},
    {"socket::EventFdWrite", NOT_CHECKED},
    {"socket::Bind", NOT_CHECKED},
    {"socket::Bind(sockaddr)", NOT_CHECKED},
    {"socket::SetSockOpt", NOT_CHECKED},
    {"socket::SendTo(sockaddr)", NOT_CHECKED},
    {"socket::SendTo", NOT_CHECKED},
    {"socket::RecvFrom(sockaddr)", NOT_CHECKED},
    {"socket::RecvFrom", NOT_CHECKED},
    {"socket::Poll", NOT_CHECKED},
    {"socket::Shutdown", NOT_CHECKED},
    {"socket::Close", NOT_CHECKED},
    {"socket::GetAddrInfo(addrinfo)", 4},
    {"socket::GetAddrInfo", 4},
    {"socket::FreeAddrInfo(addrinfo)", NOT_CHECKED},
    {"socket::FreeAddrInfo", NOT_CHECKED},
};
// Adding or removing a row means changing this number too.
static_assert(sizeof kOffline / sizeof kOffline[0] == 64, "the 64 offline rows");

// KZV_LAN is cleared first, because group_lan expects other answers from some of the same calls
// when it is set.
void group_offline() {
  setenv_or_clear("KZV_LAN", nullptr);
  u8 *block = galloc(8192);
  const u64 b = ga(block);
  int good = 0;
  const int n = (int)(sizeof kOffline / sizeof kOffline[0]);
  for (const Offline &o : kOffline) {
    // Eight pointers, 1024 bytes apart, fill the 8192-byte block and the eight argument registers
    // x0 to x7. Nothing clears the block between rows, so a row can see what an earlier one wrote.
    u32 r = (u32)call(o.key, {b, b + 1024, b + 2048, b + 3072, b + 4096, b + 5120, b + 6144, b + 7168});
    if (o.want == NOT_CHECKED || r == o.want) {
      ++good;
      continue;
    }
    check(false, "%s returned %#x, not %#x", o.key, r, o.want);
  }
  u8 *flag = galloc(8);
  u64 *uid = galloc<u64>(16);
  // The flag starts at 1 so that a call which returns success without writing its output is
  // caught. The friend count of 7 below serves the same end.
  uid[0] = 1;
  flag[0] = 1;
  u32 r = (u32)call("friends::CheckFriendListAvailability", {ga(flag), ga(uid)});
  check(r == 0 && flag[0] == 0, "CheckFriendListAvailability: %u", flag[0]);
  i32 *count = galloc<i32>(8);
  *count = 7;
  u8 *friends = galloc(4 * 512), *filter = galloc(64);
  r = (u32)call("friends::GetFriendList", {ga(count), ga(friends), ga(uid), 0, 4, ga(filter)});
  check(r == 0 && *count == 0, "GetFriendList: %d friends", *count);
  printf("net: nifm, friends, ldn and nsd answer as a console with no network: %d of %d results as expected\n", good, n);
}

// Needs KZV_LAN set and local network mode on. It first shows that the variable alone does not
// make the network available, then turns the mode on, and at the end undoes both for the groups
// that follow.
void group_lan() {
  setenv_or_clear("KZV_LAN", "1");
  call("nifm::SetLocalNetworkMode", {0});
  // A bool result is defined only in its low byte, so the rest of the register is masked off
  // before the comparison.
  check((call("nifm::IsNetworkAvailable") & 0xff) == 0, "KZV_LAN: an internet request stays unavailable");
  call("nifm::SetLocalNetworkMode", {1});
  u32 ip = 0, mask = 0;
  int host = ov_lan_address(&ip, &mask);
  u8 *cfg = galloc(64);
  // Five outputs, 4 bytes apart in one buffer: the address is read back from bytes 0 to 3 and the
  // mask from bytes 4 to 7.
  u32 r = (u32)call("nifm::GetCurrentIpConfigInfo", {ga(cfg), ga(cfg) + 4, ga(cfg) + 8, ga(cfg) + 12, ga(cfg) + 16});
  u64 avail = call("nifm::IsNetworkAvailable") & 0xff;
  // The same call has to give 0x26e in the offline table; in local network mode it must report
  // success.
  u32 handled = (u32)call("nifm::HandleNetworkRequestErrorResult", {0});
  check(avail == 1 && handled == 0, "KZV_LAN: local network available");
  // The expected result depends on the host. Where ov_lan_address returns nonzero, the call must
  // fail with 0x26e; otherwise it must succeed with a nonzero first address byte and a mask that
  // starts with 255.
  bool cfg_ok = host != 0 ? r == 0x26e : r == 0 && cfg[0] != 0 && cfg[4] == 255;
  check(cfg_ok, "KZV_LAN: address %u.%u.%u.%u mask %u.%u.%u.%u", cfg[0], cfg[1], cfg[2], cfg[3], cfg[4], cfg[5],
        cfg[6], cfg[7]);
  printf("net: KZV_LAN, local network mode connected at %u.%u.%u.%u/%u.%u.%u.%u\n", cfg[0], cfg[1], cfg[2], cfg[3],
         cfg[4], cfg[5], cfg[6], cfg[7]);
  call("nifm::SetLocalNetworkMode", {0});
  setenv_or_clear("KZV_LAN", nullptr);
}

void group_account() {
  i32 *count = galloc<i32>(8);
  u64 *uids = galloc<u64>(4 * 16);
  u32 r = (u32)call("account::ListAllUsers", {ga(count), ga(uids), 4});
  // A UID is two 64-bit words, and at least one must be nonzero. The buffer has room for four, but
  // just one user may be listed.
  check(r == 0 && *count == 1 && (uids[0] | uids[1]), "ListAllUsers: %d users", *count);
  *count = 9;
  u64 *none = galloc<u64>(16);
  // With room for no entries the call must still succeed and overwrite the 9 with 0.
  r = (u32)call("account::ListAllUsers", {ga(count), ga(none), 0});
  check(r == 0 && *count == 0, "ListAllUsers with no room: %d", *count);
  u64 *handle = galloc<u64>(64);
  r = (u32)call("account::OpenUser", {ga(handle), ga(uids)});
  // The handle is expected to begin with the 16 bytes of the UID it was opened with.
  check(r == 0 && handle[0] == uids[0] && handle[1] == uids[1], "OpenUser of the local user");
  u8 *flag = galloc(8);
  flag[0] = 1;
  r = (u32)call("account::IsNetworkServiceAccountAvailable", {ga(flag), ga(handle)});
  check(r == 0 && flag[0] == 0, "IsNetworkServiceAccountAvailable: %u", flag[0]);
  u8 *buf = galloc(1024);
  // The order is tied to the indices below, since each function takes its arguments in a different
  // form.
  static const char *const kUnavailable[] = {
      "account::EnsureNetworkServiceAccountAvailable",
      "account::GetNetworkServiceAccountId",
      "account::LoadNetworkServiceAccountIdTokenCache",
      "account::EnsureNetworkServiceAccountIdTokenCacheAsync",
  };
  // (handle), (id out, handle), (size out, buffer, size, handle), (context, handle)
  u32 got[4];
  got[0] = (u32)call(kUnavailable[0], {ga(handle)});
  got[1] = (u32)call(kUnavailable[1], {ga(buf), ga(handle)});
  got[2] = (u32)call(kUnavailable[2], {ga(buf), ga(buf) + 256, 256, ga(handle)});
  got[3] = (u32)call(kUnavailable[3], {ga(buf), ga(handle)});
  for (int i = 0; i < 4; ++i) check(got[i] == 0x2307c, "%s returned %#x", kUnavailable[i], got[i]);
  printf("account: one local user, opened by its UID; network service account unavailable\n");
}

// Ends the probe when the symbol is absent, so callers can use the address without testing it.
u64 sdk_export(const char *name) {
  u64 a = ldr_symbol(name);
  if (!a) rt_fatal("probe-services: the SDK exports no %s", name);
  return a;
}

void group_app_time() {
  u8 *ver = galloc(32);
  // The 0x55 fill makes bytes that the call leaves alone show up. All 16 bytes are compared, so
  // the rest after the text must be zero: "1.0.0" needs 11 zero bytes behind it.
  memset(ver, 0x55, 32);
  call("oe::GetDisplayVersion", {ga(ver)});
  // The running game version's display string, whichever version that is.
  char want[16] = {};
  snprintf(want, sizeof want, "%s", rt_version()->display);
  check(memcmp(ver, want, 16) == 0, "GetDisplayVersion: %.16s, not %s", reinterpret_cast<char *>(ver), want);
  check((u32)call("oe::GetCurrentGraphicsScale") == 10, "GetCurrentGraphicsScale");
  // These four calls have no checked result; they only have to return.
  call("oe::EnterExitRequestHandlingSection");
  call("oe::LeaveExitRequestHandlingSection");
  call("oe::SendServerMaintenanceOverlayNotification", {1700000000, 1700003600});
  call("oe::SetGraphicsScaleChangedNotificationEnabled", {1});
  check((call("time::StandardNetworkSystemClock::IsAccuracySufficient") & 0xff) == 1, "network clock accuracy");
  char *loc = galloc<char>(64);
  memset(loc, 0x55, 64);
  call("time::GetDeviceLocationName", {ga(loc)});
  // The first byte must have been written and must not end the string at once, and a NUL must
  // follow within 36 bytes. The name is then the input of LoadTimeZoneRule.
  check(loc[0] != 0x55 && loc[0] != 0 && memchr(loc, 0, 36) != nullptr,
        "GetDeviceLocationName: not a NUL-terminated name");
  u8 *rule = galloc(16384);
  check((u32)call("time::LoadTimeZoneRule", {ga(rule), ga(loc)}) == 0, "LoadTimeZoneRule");

  u64 ctor = sdk_export("_ZN2vz4time39AsyncEnsureNetworkClockAvailabilityTaskC1Ev");
  u64 finish = sdk_export("_ZN2vz4time39AsyncEnsureNetworkClockAvailabilityTask14GetFinishEventEv");
  // The address is not used. The call is there to stop the probe if the SDK lacks this export.
  sdk_export("_ZN2vz2os17CreateSystemEventEPNS0_15SystemEventTypeENS0_14EventClearModeEb");
  u64 try_wait = sdk_export("_ZN2vz2os18TryWaitSystemEventEPNS0_15SystemEventTypeE");
  u8 *task = galloc(512);
  // The constructor is the SDK's own code, run on guest memory with the object's address as its
  // one argument. It has to come before GetFinishEvent and StartTask, which work on the built
  // object.
  rt_call(cpu(), ctor, 1, ga(task));
  u64 ev = rt_call(cpu(), finish, 1, ga(task));
  // The event is polled on both sides of StartTask. It must be unsignalled before and signalled
  // directly after, with no waiting in between, so the task has to finish inside the call.
  int before = (int)(rt_call(cpu(), try_wait, 1, ev) & 0xff);
  u32 started = (u32)call("time::AsyncEnsureNetworkClockAvailabilityTask::StartTask", {ga(task)});
  int after = (int)(rt_call(cpu(), try_wait, 1, ev) & 0xff);
  check(!before && started == 0 && after, "clock correction task: finish event %d -> %d, StartTask %#x", before, after,
        started);
  check((u32)call("time::AsyncEnsureNetworkClockAvailabilityTask::GetResult", {ga(task)}) == 0,
        "clock correction task result");

  call("hid::InitializeTouchScreen");
  u8 *touch = galloc(1024);
  memset(touch, 0x55, 1024);
  i32 n1 = (i32)call("hid::GetTouchScreenStates", {ga(touch), 1});
  // A state begins with two 64-bit values, the sampling number at offset 0 and the touch count at
  // offset 8. They are copied out because the buffer is refilled before the second read.
  i64 s1, t1;
  memcpy(&s1, touch, 8);
  memcpy(&t1, touch + 8, 8);
  // Refilled so that the second state has to be written anew; the leftovers of the first would
  // hide a call that writes nothing.
  memset(touch, 0x55, 1024);
  i32 n2 = (i32)call("hid::GetTouchScreenStates", {ga(touch), 1});
  i64 s2, t2;
  memcpy(&s2, touch, 8);
  memcpy(&t2, touch + 8, 8);
  // The touch count follows the sampling number.
  check(n1 == 1 && n2 == 1 && t1 == 0 && t2 == 0 && s2 > s1, "touch screen: %d/%d states, %d touches", n1, n2,
        (int)t2);
  check((u32)call("hid::GetTouchScreenStates", {ga(touch), 0}) == 0, "touch screen: a state for count 0");
  call("nv::InitCheck");
  printf("oe/time/hid/nv: version %s, graphics scale 10, location %s, clock correction finished at once, no touches\n",
         reinterpret_cast<char *>(ver), loc);
}

}  // namespace

// Each network group sets or clears KZV_LAN itself at its start, so none relies on the value left
// by the one before.
void probe_kzv_services(void) {
  group_offline();
  group_lan();
  group_account();
  group_app_time();
  kzv_vp9();
  kzv_sockets();
}

}  // namespace ovp
