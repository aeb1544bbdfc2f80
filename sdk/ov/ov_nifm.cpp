// The network service and its neighbours answer as a console without internet: only the local
// network, and only when the user turned LAN play on and the game asked for local mode.
#include <atomic>

#include "core/base/host.h"
#include "cpu/hostfn.h"
#include "sdk/ov/ov_net.h"
#include "sdk/ov/ov_net_int.h"
#include "sdk/ov/ov_rows.h"

namespace {

// Most entries share a handful of fixed answers. The rest hang on lan_up, which joins the mode the
// game sets through set_local_network_mode with the user's KZV_LAN setting. Submitting a request
// does no work; the game learns its outcome from handle_request_error, which uses the same test as
// is_network_available. get_ip_config also needs an address from ov_lan_address, so it can fail
// while the other two report a network.
constexpr u64 kNoNetwork = 0x26E;      // the network service: no connection
constexpr u64 kNoFriends = 0x279;      // the friends service is online-only
constexpr u64 kNoLocalWireless = 0x2CCB;

std::atomic<int> local_mode{0};
std::atomic<int> ipconfig_logged{0};

// Evaluated afresh on each call, so a change of either the mode or the setting shows in the next
// answer.
bool lan_up() { return local_mode.load() && ov_lan(); }

void answer_0(Cpu *c) { ret_x(c, 0); }
// Sets no result, unlike answer_0, which writes a 0 for the game to read.
void answer_nothing(Cpu *) {}
void answer_no_network(Cpu *c) { ret_x(c, kNoNetwork); }
void answer_no_friends(Cpu *c) { ret_x(c, kNoFriends); }
void answer_no_local_wireless(Cpu *c) { ret_x(c, kNoLocalWireless); }

// Only the low byte of the argument is the flag; upper register bits are ignored.
void set_local_network_mode(Cpu *c) { local_mode.store(arg_x(c, 0) & 0xff ? 1 : 0); }
void is_network_available(Cpu *c) { ret_x(c, lan_up() ? 1 : 0); }
// Opposite sense to is_network_available: here 0 is success, so the two must not share an answer.
void handle_request_error(Cpu *c) { ret_x(c, lan_up() ? 0 : kNoNetwork); }

void put_addr(Cpu *c, int i, u32 v) {
  // A null output is skipped, so the game may leave out values it does not want.
  if (u32 *p = arg_p<u32>(c, i)) *p = v;
}

void get_ip_config(Cpu *c) {
  u32 ip = 0, mask = 0;
  // The address is looked up only when the LAN is up; on either failure no output is written.
  if (!lan_up() || ov_lan_address(&ip, &mask) != 0) {
    ret_x(c, kNoNetwork);
    return;
  }
  u32 gw = ip & mask;
  reinterpret_cast<u8 *>(&gw)[3] |= 1;  // the last octet, in network order
  put_addr(c, 0, ip);
  put_addr(c, 1, mask);
  // The same made-up address also fills outputs 3 and 4.
  put_addr(c, 2, gw);
  put_addr(c, 3, gw);
  put_addr(c, 4, gw);
  // The exchange lets one caller write the line, even if several threads get here together, until
  // ov_net_forget_logs clears it.
  if (!ipconfig_logged.exchange(1)) {
    const u8 *a = reinterpret_cast<const u8 *>(&ip), *m = reinterpret_cast<const u8 *>(&mask);
    rt_log("nifm: LAN mode, address %u.%u.%u.%u mask %u.%u.%u.%u (KZV_LAN)", a[0], a[1], a[2], a[3], m[0],
           m[1], m[2], m[3]);
  }
  ret_x(c, 0);
}

void check_friend_list(Cpu *c) {
  // The question itself succeeds and the answer is no; only the flag byte is written.
  if (u8 *out = arg_p<u8>(c, 0)) *out = 0;
  ret_x(c, 0);
}

void get_friend_list(Cpu *c) {
  // An empty list is a success: the count is 0 and no entry is written.
  if (i32 *count = arg_p<i32>(c, 0)) *count = 0;
  ret_x(c, 0);
}

}  // namespace

void ov_net_forget_logs(void) {
  ipconfig_logged.store(0);
  ov_lan_forget_logs();
  ov_socket_forget_logs();
}

// Leaves the log flags alone; ov_net_forget_logs clears those.
void ov_nifm_reset(void) { local_mode.store(0); }

HOST_OVERRIDE(ov_sym::nifm_Initialize, answer_0);
HOST_OVERRIDE(ov_sym::nifm_SetLocalNetworkMode, set_local_network_mode);
HOST_OVERRIDE(ov_sym::nifm_IsNetworkAvailable, is_network_available);
// Returns at once without waiting, as there is nothing to wait for.
HOST_OVERRIDE(ov_sym::nifm_SubmitNetworkRequestAndWait, answer_nothing);
HOST_OVERRIDE(ov_sym::nifm_CancelNetworkRequest, answer_nothing);
HOST_OVERRIDE(ov_sym::nifm_HandleNetworkRequestErrorResult, handle_request_error);
HOST_OVERRIDE(ov_sym::nifm_GetCurrentIpConfigInfo, get_ip_config);
HOST_OVERRIDE(ov_sym::nifm_GetCurrentProxySetting, answer_no_network);
HOST_OVERRIDE(ov_sym::nsd_GetEnvironmentIdentifier, answer_no_network);
HOST_OVERRIDE(ov_sym::nsd_ResolveEx, answer_no_network);

HOST_OVERRIDE(ov_sym::friends_Initialize, answer_nothing);
HOST_OVERRIDE(ov_sym::friends_SetAllocator, answer_nothing);
HOST_OVERRIDE(ov_sym::friends_CheckFriendListAvailability, check_friend_list);
HOST_OVERRIDE(ov_sym::friends_GetFriendList, get_friend_list);
// Unlike the availability check, which succeeds with a no, demanding the list fails.
HOST_OVERRIDE(ov_sym::friends_EnsureFriendListAvailable, answer_no_friends);
HOST_OVERRIDE(ov_sym::friends_GetPlayHistoryRegistrationKey, answer_no_friends);
// Reports success although the entry is dropped.
HOST_OVERRIDE(ov_sym::friends_AddPlayHistory, answer_0);

// Local wireless fails from initialization on, with one result for every operation through
// ldn_Reject.
HOST_OVERRIDE(ov_sym::ldn_Initialize, answer_no_local_wireless);
HOST_OVERRIDE(ov_sym::ldn_Disconnect, answer_no_local_wireless);
HOST_OVERRIDE(ov_sym::ldn_OpenStation, answer_no_local_wireless);
HOST_OVERRIDE(ov_sym::ldn_CloseStation, answer_no_local_wireless);
HOST_OVERRIDE(ov_sym::ldn_OpenAccessPoint, answer_no_local_wireless);
HOST_OVERRIDE(ov_sym::ldn_CloseAccessPoint, answer_no_local_wireless);
HOST_OVERRIDE(ov_sym::ldn_DestroyNetwork, answer_no_local_wireless);
HOST_OVERRIDE(ov_sym::ldn_Scan, answer_no_local_wireless);
HOST_OVERRIDE(ov_sym::ldn_ScanPrivate, answer_no_local_wireless);
HOST_OVERRIDE(ov_sym::ldn_CreateNetwork, answer_no_local_wireless);
HOST_OVERRIDE(ov_sym::ldn_CreateNetworkPrivate, answer_no_local_wireless);
HOST_OVERRIDE(ov_sym::ldn_Connect, answer_no_local_wireless);
HOST_OVERRIDE(ov_sym::ldn_ConnectPrivate, answer_no_local_wireless);
HOST_OVERRIDE(ov_sym::ldn_GetIpv4Address, answer_no_local_wireless);
HOST_OVERRIDE(ov_sym::ldn_GetNetworkInfo, answer_no_local_wireless);
HOST_OVERRIDE(ov_sym::ldn_GetSecurityParameter, answer_no_local_wireless);
HOST_OVERRIDE(ov_sym::ldn_SetAdvertiseData, answer_no_local_wireless);
HOST_OVERRIDE(ov_sym::ldn_AddAcceptFilterEntry, answer_no_local_wireless);
HOST_OVERRIDE(ov_sym::ldn_SetStationAcceptPolicy, answer_no_local_wireless);
HOST_OVERRIDE(ov_sym::ldn_Reject, answer_no_local_wireless);
// The state and the disconnect reason read as 0 rather than as the wireless error.
HOST_OVERRIDE(ov_sym::ldn_GetState, answer_0);
HOST_OVERRIDE(ov_sym::ldn_GetDisconnectReason, answer_0);
HOST_OVERRIDE(ov_sym::ldn_Finalize, answer_nothing);
HOST_OVERRIDE(ov_sym::ldn_AttachStateChangeEvent, answer_nothing);
