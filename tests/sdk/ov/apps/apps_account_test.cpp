/*
 * Calls the account functions the way the game does, through call(), and checks their results and
 * what they write to the caller's memory. The fixture points the configuration at a fresh profile
 * folder, drops the loaded id and the open handles, and then loads the new id into local, which
 * the tests compare against. Handles and the id are process-wide state, so TearDown clears them
 * again before it restores the old profile. Cases that end the program, or whose log is compared,
 * run in a child.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "core/base/host.h"
#include "sdk/ov/ov_account.h"
#include "sdk/ov/ov_account_int.h"
#include "sdk/ov/ov_int.h"
#include "sdk/ov/ov_rows.h"
#include "tests/sdk/ov/apps/apps_call.h"
#include "tests/support/child.h"
#include "tests/support/fatal_case.h"

namespace {

// The result expected here for a refused request: a null pointer, another user's id, a closed or
// forged handle, or no free slot.
constexpr u64 kNoUser = 0x7C67;

// The host functions read and write this as raw memory, so the layout matters: the id in the first
// 16 bytes, the token in the 8 after it.
struct UserHandle {
  u64 uid[2];
  u64 token;
};

// Every test has a profile folder of its own with a known nickname.
class Account : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = test_dir(std::string("Apps") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::ofstream(dir + "/nickname.txt") << "Orlenne\n";
    saved = rt_config()->profile;
    rt_config()->profile = dir.c_str();
    // The profile must be set before this, because account_uid below loads the id again from
    // whichever folder is configured then.
    account_forget();
    account_test_close_all();
    account_uid(local);
  }
  void TearDown() override {
    account_test_close_all();
    account_forget();
    rt_config()->profile = saved;
  }
  UserHandle open() {
    UserHandle h = {};
    // This call answers 1 for an opened handle and 0 for none, while OpenUser answers 0 for
    // success.
    EXPECT_EQ(call(ov_sym::account_TryOpenPreselectedUser, {A(&h)}), 1u);
    return h;
  }
  // The configuration holds a pointer into this string, so it must not change or go away before
  // TearDown restores the old one.
  std::string dir;
  const char *saved = nullptr;
  u64 local[2];
};

TEST_F(Account, OpenedHandlesCarryTheLocalIdAndNewTokens) {
  call(ov_sym::account_Initialize);
  UserHandle a = open(), b = {};
  EXPECT_EQ(a.uid[0], local[0]);
  EXPECT_EQ(a.uid[1], local[1]);
  EXPECT_EQ(call(ov_sym::account_OpenUser, {A(&b), A(local)}), 0u);
  EXPECT_EQ(b.uid[0], local[0]);
  EXPECT_GT(b.token, a.token);
  u64 id[2] = {};
  EXPECT_EQ(call(ov_sym::account_GetUserId, {A(id), A(&b)}), 0u);
  EXPECT_EQ(id[0], local[0]);
  EXPECT_EQ(id[1], local[1]);
  call(ov_sym::account_CloseUser, {A(&b)});
  EXPECT_EQ(call(ov_sym::account_GetUserId, {A(id), A(&b)}), kNoUser) << "closed handle";
  EXPECT_EQ(call(ov_sym::account_GetUserId, {A(id), A(&a)}), 0u) << "the other stays open";
  // The id is still the right one and only the token is unknown, so a check of the id alone would
  // let this handle pass.
  UserHandle forged = a;
  forged.token += 1000;
  EXPECT_EQ(call(ov_sym::account_GetUserId, {A(id), A(&forged)}), kNoUser);
  EXPECT_EQ(call(ov_sym::account_GetUserId, {0, A(&a)}), kNoUser);
  EXPECT_EQ(call(ov_sym::account_GetUserId, {A(id), 0}), kNoUser);
}

TEST_F(Account, SixtyFourHandlesAtMostAndAClosedSlotIsReused) {
  UserHandle h[64];
  for (UserHandle &x : h) x = open();
  // The sevens are a marker that shows whether a failed open writes to the handle.
  UserHandle extra = {{7, 7}, 7};
  EXPECT_EQ(call(ov_sym::account_TryOpenPreselectedUser, {A(&extra)}), 0u);
  EXPECT_EQ(extra.token, 7u) << "the handle is not written";
  EXPECT_EQ(call(ov_sym::account_OpenUser, {A(&extra), A(local)}), kNoUser);
  // Frees a slot in the middle. The new handle's token must still exceed that of the last one
  // opened, so a token cannot be derived from the slot number.
  call(ov_sym::account_CloseUser, {A(&h[10])});
  UserHandle again = open();
  EXPECT_GT(again.token, h[63].token) << "tokens only grow";
}

TEST_F(Account, OpenUserOnlyForTheLocalUser) {
  UserHandle h = {};
  // Differs from the local id in a single bit of the first word.
  u64 other[2] = {local[0] ^ 1, local[1]};
  EXPECT_EQ(call(ov_sym::account_OpenUser, {A(&h), A(other)}), kNoUser);
  EXPECT_EQ(call(ov_sym::account_OpenUser, {0, A(local)}), kNoUser);
  EXPECT_EQ(call(ov_sym::account_OpenUser, {A(&h), 0}), kNoUser);
}

TEST_F(Account, ListAllUsersNamesTheOneLocalUser) {
  // In listed, -1 means that the count is not written. A length of 0 or -3 is no error and lists
  // nobody, while a null count or array is refused.
  struct Case {
    bool count, array;
    i32 n;
    u64 result;
    i32 listed;
  } cases[] = {
      {true, true, 4, 0, 1}, {true, true, 1, 0, 1}, {true, true, 0, 0, 0},
      {true, true, -3, 0, 0}, {true, false, 4, kNoUser, -1}, {false, true, 4, kNoUser, -1},
  };
  for (const Case &k : cases) {
    i32 count = -1;
    u64 uids[8] = {};
    // The length goes in as 32 bits with the upper half clear: -3 arrives as 0xFFFFFFFD and has to
    // be read as a signed 32-bit number.
    EXPECT_EQ(call(ov_sym::account_ListAllUsers, {k.count ? A(&count) : 0, k.array ? A(uids) : 0, (u64)(u32)k.n}), k.result)
        << k.n;
    EXPECT_EQ(count, k.listed) << k.n;
    if (k.listed == 1) {
      EXPECT_EQ(uids[0], local[0]);
      EXPECT_EQ(uids[1], local[1]);
      // Still zero with room for four ids, so nothing is written past the one user.
      EXPECT_EQ(uids[2], 0u);
    }
  }
}

TEST_F(Account, ExistenceNicknameAndNoNetworkServiceAccount) {
  // 9 is neither answer, so the checks below show that the function wrote the value.
  u8 exists = 9;
  u64 other[2] = {5, 6};
  EXPECT_EQ(call(ov_sym::account_GetUserExistence, {A(&exists), A(local)}), 0u);
  EXPECT_EQ(exists, 1);
  EXPECT_EQ(call(ov_sym::account_GetUserExistence, {A(&exists), A(other)}), 0u);
  EXPECT_EQ(exists, 0);
  EXPECT_EQ(call(ov_sym::account_GetUserExistence, {0, A(local)}), kNoUser);

  char nick[40];
  memset(nick, 0x55, sizeof nick);
  EXPECT_EQ(call(ov_sym::account_GetNickname, {A(nick), A(local)}), 0u);
  EXPECT_STREQ(nick, "Orlenne");
  // The name takes bytes 0 to 6. Bytes 7 to 32 must be cleared, and byte 33 must keep the 0x55
  // fill.
  for (int i = 7; i < 33; ++i) EXPECT_EQ(nick[i], 0) << i;
  EXPECT_EQ(nick[33], 0x55) << "the nickname record is 33 bytes";
  EXPECT_EQ(call(ov_sym::account_GetNickname, {A(nick), A(other)}), kNoUser);
  EXPECT_EQ(call(ov_sym::account_GetNickname, {0, A(local)}), kNoUser);

  UserHandle h = open();
  u8 available = 1;
  EXPECT_EQ(call(ov_sym::account_IsNetworkServiceAccountAvailable, {A(&available), A(&h)}), 0u);
  EXPECT_EQ(available, 0);
  EXPECT_EQ(call(ov_sym::account_IsNetworkServiceAccountAvailable, {0, A(&h)}), kNoUser);
  u8 buf[1024] = {};
  for (const char *s : {ov_sym::account_EnsureNetworkServiceAccountAvailable, ov_sym::account_GetNetworkServiceAccountId,
                        ov_sym::account_LoadNetworkServiceAccountIdTokenCache,
                        ov_sym::account_EnsureNetworkServiceAccountIdTokenCacheAsync})
    EXPECT_EQ(call(s, {A(buf), A(buf + 256), 256, A(&h)}), 0x2307Cu) << s;
}

TEST_F(Account, NicknameLineOnce) {
  ChildResult r = run_in_child([&] {
    char nick[33];
    call(ov_sym::account_GetNickname, {A(nick), A(local)});
    call(ov_sym::account_GetNickname, {A(nick), A(local)});
  });
  // Both calls run in one child, so a single line means that the second was silent.
  EXPECT_EQ(r.output, "[host] account: nickname 'Orlenne' (" + dir + ")\n");
}

TEST_F(Account, ClosingAHandleTwiceOrAForeignOneStopsTheProgram) {
  struct Case {
    const char *name;
    int how;  // 0 twice, 1 another user's id, 2 null
  } cases[] = {{"twice", 0}, {"foreign", 1}, {"null", 2}};
  for (const Case &k : cases) {
    ChildResult r = run_in_child([&] {
      UserHandle h = open();
      if (k.how == 0) call(ov_sym::account_CloseUser, {A(&h)});
      // The token is valid but the id is not, so the token alone must not be enough to close a
      // handle.
      if (k.how == 1) h.uid[1] ^= 1;
      call(ov_sym::account_CloseUser, {k.how == 2 ? 0 : A(&h)});
    });
    EXPECT_EQ(r.exit_code, 70) << k.name << r.output;
    EXPECT_NE(r.output.find("FATAL: vz::account::CloseUser: not an open user handle"), std::string::npos) << r.output;
  }
  expect_fatal({"NullPreselected", [] { call(ov_sym::account_TryOpenPreselectedUser, {0}); },
                "FATAL: vz::account::TryOpenPreselectedUser: null handle"});
}

}  // namespace
