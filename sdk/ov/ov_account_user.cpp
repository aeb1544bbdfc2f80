// The account service: one local user, opened through handles that carry its id and a token.
// Network service accounts do not exist.
#include <atomic>
#include <cstring>

#include "core/base/host.h"
#include "core/base/player.h"
#include "cpu/hostfn.h"
#include "platform/plat_thread.h"
#include "platform/plat_tsa.h"
#include "sdk/ov/ov_account.h"
#include "sdk/ov/ov_account_int.h"
#include "sdk/ov/ov_rows.h"

namespace {

// Also the answer to null arguments and, in OpenUser, to a full token table, so a caller cannot
// tell these cases apart.
constexpr u64 kNoUser = 0x7C67;           // no such user or handle
constexpr u64 kNoNetworkAccount = 0x2307C;  // network service account unavailable
// Limit on handles open at once: with 64 open, the next opening fails until one is closed.
constexpr int kTokens = 64;
constexpr size_t kNicknameBytes = 33;

// UserHandle (guest): the user's id, then the token of this opening.
struct UserHandle {
  u64 uid[2];
  u64 token;
};
// The handle is read and written in place in the game's memory, so its layout must stay 16 bytes
// of id plus 8 of token.
static_assert(sizeof(UserHandle) == 24);

PlatMutex handle_lock;
u64 tokens[kTokens] GUARDED_BY(handle_lock);  // open tokens, 0 = free slot
// Starts at 1 because 0 marks a free slot. It only counts up, so a closed handle's token is not
// handed out again when its slot is reused.
u64 next_token GUARDED_BY(handle_lock) = 1;

std::atomic<int> nickname_logged{0};

bool is_local(const u64 *uid) {
  u64 local[2];
  account_uid(local);
  return uid[0] == local[0] && uid[1] == local[1];
}

// Fills *h with the local user and a new token; false when all slots are taken.
bool open_local(UserHandle *h) {
  u64 local[2];
  // Fetched before handle_lock is taken, so the two locks are never nested and a first-use file
  // load does not hold up other handle calls.
  account_uid(local);
  plat_mutex_lock(&handle_lock);
  int slot = -1;
  for (int i = 0; i < kTokens && slot < 0; ++i)
    if (!tokens[i]) slot = i;
  u64 token = 0;
  if (slot >= 0) token = tokens[slot] = next_token++;
  plat_mutex_unlock(&handle_lock);
  // A failed opening leaves *h untouched.
  if (slot < 0) return false;
  h->uid[0] = local[0];
  h->uid[1] = local[1];
  h->token = token;
  return true;
}

bool token_open(u64 token) {
  // Without this test a zero token would match any free slot and count as open.
  if (!token) return false;
  plat_mutex_lock_shared(&handle_lock);
  bool open = false;
  for (int i = 0; i < kTokens && !open; ++i) open = tokens[i] == token;
  plat_mutex_unlock_shared(&handle_lock);
  return open;
}

bool handle_open(const UserHandle *h) { return h && is_local(h->uid) && token_open(h->token); }

void account_Initialize(Cpu *) {
  u64 id[2];
  // The id itself is dropped; the call makes a missing or unusable identity file show up here and
  // not at a later request.
  account_uid(id);
}

void account_TryOpenPreselectedUser(Cpu *c) {
  UserHandle *h = arg_p<UserHandle>(c, 0);
  if (!h) rt_fatal("vz::account::TryOpenPreselectedUser: null handle");
  ret_x(c, open_local(h) ? 1 : 0);
}

void account_OpenUser(Cpu *c) {
  UserHandle *h = arg_p<UserHandle>(c, 0);
  const u64 *uid = arg_p<const u64>(c, 1);
  // The tests run left to right, so a slot is taken only once both pointers and the id have
  // passed.
  ret_x(c, h && uid && is_local(uid) && open_local(h) ? 0 : kNoUser);
}

void account_CloseUser(Cpu *c) {
  const UserHandle *h = arg_p<const UserHandle>(c, 0);
  // Token 0 is refused here because the loop below would find it in every free slot and report a
  // successful close.
  if (!h || !is_local(h->uid) || !h->token) rt_fatal("vz::account::CloseUser: not an open user handle");
  bool found = false;
  plat_mutex_lock(&handle_lock);
  for (u64 &t : tokens) {
    if (t == h->token) {
      t = 0;
      found = true;
    }
  }
  plat_mutex_unlock(&handle_lock);
  // Closing the same handle twice ends here: the first close zeroed its slot, and no later opening
  // gets that token.
  if (!found) rt_fatal("vz::account::CloseUser: not an open user handle");
}

void account_GetUserId(Cpu *c) {
  u64 *out = arg_p<u64>(c, 0);
  const UserHandle *h = arg_p<const UserHandle>(c, 1);
  if (!out || !handle_open(h)) {
    ret_x(c, kNoUser);
    return;
  }
  out[0] = h->uid[0];
  out[1] = h->uid[1];
  ret_x(c, 0);
}

void account_ListAllUsers(Cpu *c) {
  i32 *count = arg_p<i32>(c, 0);
  u64 *uids = arg_p<u64>(c, 1);
  i32 n = (i32)arg_x(c, 2);
  if (!count) {
    ret_x(c, kNoUser);
    return;
  }
  // With no room in the list the call succeeds with a count of 0, and uids may then be null. With
  // room for 8, one id is written and the count is 1.
  if (n <= 0) {
    *count = 0;
    ret_x(c, 0);
    return;
  }
  if (!uids) {
    ret_x(c, kNoUser);
    return;
  }
  account_uid(uids);
  *count = 1;
  ret_x(c, 0);
}

void account_GetUserExistence(Cpu *c) {
  u8 *exists = arg_p<u8>(c, 0);
  const u64 *uid = arg_p<const u64>(c, 1);
  // Only null pointers are an error; an unknown id succeeds with the answer 0.
  if (!exists || !uid) {
    ret_x(c, kNoUser);
    return;
  }
  *exists = is_local(uid) ? 1 : 0;
  ret_x(c, 0);
}

void account_GetNickname(Cpu *c) {
  char *out = arg_p<char>(c, 0);
  const u64 *uid = arg_p<const u64>(c, 1);
  if (!out || !uid || !is_local(uid)) {
    ret_x(c, kNoUser);
    return;
  }
  const char *folder = rt_config()->profile;
  char name[PLAYER_NAME_CAP];
  player_name(folder, name);
  memset(out, 0, kNicknameBytes);
  // Copies at most 32 bytes into the 33 just cleared, so the last stays 0 and ends the string; a
  // 40-byte name would lose its final 8.
  strncpy(out, name, kNicknameBytes - 1);
  // exchange returns the old value, so of several threads only one sees 0 and logs. Relaxed order
  // is enough because the flag guards no other data.
  if (!nickname_logged.exchange(1, std::memory_order_relaxed)) rt_log("account: nickname '%s' (%s)", name, folder);
  ret_x(c, 0);
}

void account_IsNetworkServiceAccountAvailable(Cpu *c) {
  u8 *out = arg_p<u8>(c, 0);
  if (!out) {
    ret_x(c, kNoUser);
    return;
  }
  *out = 0;
  ret_x(c, 0);
}

// Shared by the four network requests registered below; it reads no arguments and leaves the
// caller's output untouched.
void account_no_network_account(Cpu *c) { ret_x(c, kNoNetworkAccount); }

}  // namespace

HOST_OVERRIDE(ov_sym::account_Initialize, account_Initialize);
HOST_OVERRIDE(ov_sym::account_TryOpenPreselectedUser, account_TryOpenPreselectedUser);
HOST_OVERRIDE(ov_sym::account_OpenUser, account_OpenUser);
HOST_OVERRIDE(ov_sym::account_CloseUser, account_CloseUser);
HOST_OVERRIDE(ov_sym::account_GetUserId, account_GetUserId);
HOST_OVERRIDE(ov_sym::account_ListAllUsers, account_ListAllUsers);
HOST_OVERRIDE(ov_sym::account_GetUserExistence, account_GetUserExistence);
HOST_OVERRIDE(ov_sym::account_GetNickname, account_GetNickname);
HOST_OVERRIDE(ov_sym::account_IsNetworkServiceAccountAvailable, account_IsNetworkServiceAccountAvailable);
HOST_OVERRIDE(ov_sym::account_EnsureNetworkServiceAccountAvailable, account_no_network_account);
HOST_OVERRIDE(ov_sym::account_GetNetworkServiceAccountId, account_no_network_account);
HOST_OVERRIDE(ov_sym::account_LoadNetworkServiceAccountIdTokenCache, account_no_network_account);
HOST_OVERRIDE(ov_sym::account_EnsureNetworkServiceAccountIdTokenCacheAsync, account_no_network_account);

void account_test_close_all(void) {
  plat_mutex_lock(&handle_lock);
  // next_token is left alone, so a handle kept from before the reset cannot match a later opening.
  for (u64 &t : tokens) t = 0;
  plat_mutex_unlock(&handle_lock);
  nickname_logged.store(0);
}
