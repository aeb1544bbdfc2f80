/*
 * Checks SDK functions that answer with a fixed value, a log line or random bytes instead of a
 * real service. Most tests go through call() and compare x0 or the memory passed in. Where the log
 * matters, the calls run in a child whose output is compared, and the expectations checked inside
 * it come back through its exit code. The report counter and the random source are process-wide,
 * so tests reset the one and swap the other through the fixed_test functions.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/ov/ov_fixed_int.h"
#include "sdk/ov/ov_rows.h"
#include "tests/sdk/ov/apps/apps_call.h"
#include "tests/support/child.h"
#include "tests/support/fatal_case.h"

namespace {

struct Fixed {
  const char *sym;
  u64 expect;
};

// Rows without an ov_sym constant spell out the mangled name. The two buffer size functions must
// answer 4096 whatever width and height they are given.
const Fixed kFixed[] = {
    {"_ZN2vz4chat10InitializeEv", 0},
    {"_ZN2vz4chat10IsChattingEv", 0},
    {"_ZN2vz4chat13SetSharingKeyEPKc", 0},
    {"_ZN2vz4chat15ClearSharingKeyEv", 0},
    {"_ZN2vz4chat13ShowChatStartEv", 0},
    {"_ZN2vz4chat20SetScreenSharingModeENS0_17ScreenSharingModeE", 0},
    {"_ZN2vz4chat22ShowCameraSharingGuideEv", 0},
    {"_ZN2vz4chat36ShowLocalCameraConfigurationVersion0Ev", 0},
    {"_ZN2vz4chat46BeginFullScreenWithLocalCameraAvailableSectionEv", 0},
    {"_ZN2vz4chat44EndFullScreenWithLocalCameraAvailableSectionEv", 0},
    {"_ZN2vz4chat25StartLocalCameraStreamingEv", 0},
    {"_ZN2vz4chat24StopLocalCameraStreamingEv", 0},
    {"_ZN2vz4chat26StartRemoteCameraStreamingEv", 0},
    {"_ZN2vz4chat25StopRemoteCameraStreamingEv", 0},
    {"_ZN2vz4chat27RequestNextLocalCameraImageEv", 0},
    {"_ZN2vz4chat28RequestNextRemoteCameraImageEv", 0},
    {"_ZN2vz4chat31FinalizeLocalCameraVideoStorageEPNS0_9VideoTypeE", 0},
    {"_ZN2vz4chat32FinalizeRemoteCameraVideoStorageEPNS0_9VideoTypeE", 0},
    {"_ZN2vz4chat11GetRoomInfoEPNS0_8RoomInfoE", 0},
    {"_ZN2vz4chat35CalculateLocalCameraVideoBufferSizeEii", 4096},
    {"_ZN2vz4chat36CalculateRemoteCameraVideoBufferSizeEii", 4096},
    {ov_sym::prepo_RequestImmediateTransmission, 0},
    {"_ZN2vz5prepo28RequestImmediateTransmissionERKNS_7account3UidE", 0},
    {ov_sym::prepo_AddInternetConnectionStatus, 0},
    {ov_sym::nfp_Mount, 0x8073},
};

TEST(FixedAnswers, IdleServicesAnswerAsTheGameExpects) {
  // 0xAAAA is already in x0 when the function starts, so a row that expects 0 also shows that the
  // function sets its result. Neither argument points to a buffer, so these functions must not
  // need one.
  for (const Fixed &f : kFixed) EXPECT_EQ(call(f.sym, {0xAAAA, 0xBBBB}), f.expect) << f.sym;
}

TEST(FixedAnswers, ChatRoomInfoIsLeftUntouched) {
  std::vector<u8> room(64, 0x5A);
  EXPECT_EQ(call("_ZN2vz4chat11GetRoomInfoEPNS0_8RoomInfoE", {A(room.data())}), 0u);
  EXPECT_EQ(room, std::vector<u8>(64, 0x5A));
}

TEST(FixedAnswers, CameraImageHandlesComeFromTheStoredVideoType) {
  // The handle is the low 16 bits of a above the low 16 bits of b: 0x7FFF and 0x12345 give
  // 0x7FFF2345, and -1 and 7 give 0xFFFF0007.
  struct Case {
    const char *side;
    i32 a, b;
    u32 handle;
  } cases[] = {
      {"Local", 1, 2, 0x10002},
      {"Remote", 1, 2, 0x10002},
      {"Local", 0x7FFF, 0x12345, 0x7FFF2345},
      {"Remote", -1, 7, 0xFFFF0007},
  };
  for (const Case &k : cases) {
    i32 type[2] = {99, 99};
    std::string side = k.side;
    // A mangled name carries its length in front. "Initialize" and "CameraVideoStorage" make 28
    // characters, so Local gives 33 and Remote 34. In the Get name below the fixed part is 20,
    // giving 25 and 26.
    std::string init = "_ZN2vz4chat" + std::to_string(28 + side.size()) + "Initialize" + side +
                       "CameraVideoStorageEPNS0_9VideoTypeEiiPvm";
    std::string get = "_ZN2vz4chat" + std::to_string(20 + side.size()) + "Get" + side + "CameraImageHandleERKNS0_9VideoTypeE";
    EXPECT_EQ(call(init.c_str(), {A(type), (u64)(u32)k.a, (u64)(u32)k.b, 0, 0}), 0u) << init;
    EXPECT_EQ(type[0], k.a);
    // The stored type keeps the full 32 bits, so 0x12345 is cut down only when the handle is made.
    EXPECT_EQ(type[1], k.b);
    EXPECT_EQ(call(get.c_str(), {A(type)}), k.handle) << get;
  }
}

TEST(FixedAnswers, PlayReportsAreCountedAndLoggedAtTheFirstAndEveryHundredth) {
  ChildResult r = run_in_child([] {
    // The child may start with a count left by the parent, and the expected lines depend on
    // starting from zero.
    fixed_test_reset_reports();
    u8 report[256] = {};
    u64 uid[2] = {1, 2};
    for (int i = 0; i < 150; ++i) EXPECT_EQ(call(ov_sym::prepo_Save, {A(report)}), 0u);
    // 150 reports and then 50 make 200, so the third line appears only if both forms of Save share
    // one counter.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(call(ov_sym::prepo_SaveUid, {A(report), A(uid)}), 0u);
    // A failed expectation in the child does not reach the parent's test, so the exit code has to
    // carry it.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output,
            "[host] prepo: play report kept local (not sent), 1 so far\n"
            "[host] prepo: play report kept local (not sent), 100 so far\n"
            "[host] prepo: play report kept local (not sent), 200 so far\n");
}

TEST(FixedAnswers, ErrorDialogsBecomeLogLinesWithTheConsoleCode) {
  // A result splits into its low 9 bits, added to 2000, and the 13 bits above them: 0x2A7 is 679,
  // which is 512 + 167, hence 2167-0001. A variant starts with its state: 1 is followed by a
  // result, and 2 by the two halves of a code, where 0x902 is 2306. Other states carry no error.
  struct Case {
    const char *sym;
    std::vector<u32> variant;  // empty: the result form with result
    u32 result;
    const char *line;
  } cases[] = {
      {ov_sym::err_ShowError, {}, 0x2A7, "err: game error dialog 2167-0001 (result 0x2a7) from "},
      {ov_sym::err_ShowError, {}, 680, "err: game error dialog 2168-0001 (result 0x2a8) from "},
      {ov_sym::err_ShowError, {}, 0xFFFFFFFF, "err: game error dialog 2511-8191 (result 0xffffffff) from "},
      {ov_sym::err_ShowErrorVariant, {1, 0x2A7, 9}, 0, "err: game error dialog 2167-0001 (result 0x2a7) from "},
      {ov_sym::err_ShowErrorVariant, {2, 0x902, 501}, 0, "err: game error dialog 2306-0501 (error code) from "},
      {ov_sym::err_ShowErrorVariant, {0, 1, 2}, 0, "err: game error dialog without an error (state 0) from "},
      {ov_sym::err_ShowErrorVariant, {7, 1, 2}, 0, "err: game error dialog without an error (state 7) from "},
  };
  for (const Case &k : cases) {
    ChildResult r = run_in_child([&] {
      if (k.variant.empty()) call(k.sym, {k.result});
      else call(k.sym, {A(k.variant.data())});
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.output.find(k.line), std::string::npos) << r.output;
  }
  // A null variant is reported like one with state 0.
  ChildResult none = run_in_child([] { call(ov_sym::err_ShowErrorVariant, {0}); });
  EXPECT_NE(none.output.find("err: game error dialog without an error (state 0) from "), std::string::npos)
      << none.output;
}

TEST(FixedAnswers, StartupServicesSayWhatTheyDoInstead) {
  ChildResult r = run_in_child([] {
    for (const char *s : {ov_sym::vzdiagStartup, ov_sym::aoc_Initialize, ov_sym::err_InitializeContextWriterApi,
                          ov_sym::pctl_Initialize, ov_sym::diag_InitializeApplicationAbortObserver})
      EXPECT_EQ(call(s), kUntouched) << s;
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_EQ(r.exit_code, 0);
  // The lines come in the order of the calls above, so a change to that list needs the same change
  // here.
  EXPECT_EQ(r.output,
            "[host] diag: host diagnostics\n[host] aoc: no add-on content\n[host] err: error contexts stay local\n"
            "[host] pctl: no parental controls\n[host] diag: the host crash reporter observes aborts\n");
}

const char *const kRandom = ov_sym::crypto_GenerateCryptographicallyRandomBytes;

TEST(RandomBytes, FreshBytesEachCallAndNothingForNone) {
  // 8 bytes more than requested, to show a write past the end.
  u8 a[40], b[40];
  memset(a, 0, sizeof a);
  memset(b, 0, sizeof b);
  call(kRandom, {A(a), 32});
  call(kRandom, {A(b), 32});
  EXPECT_NE(memcmp(a, std::vector<u8>(32, 0).data(), 32), 0);
  EXPECT_NE(memcmp(a, b, 32), 0);
  for (int i = 32; i < 40; ++i) EXPECT_EQ(a[i], 0) << "written past the end";
  call(kRandom, {0, 0});  // nothing asked, nothing done
}

// Kept outside counting() so that the test can clear them before the call and read them after it.
u64 asked, calls, largest;
// Returning 1 reports success. The FailingSource case below returns 0 to report failure.
int counting(void *, u32 n) {
  asked += n;
  ++calls;
  if (n > largest) largest = n;
  return 1;
}

TEST(RandomBytes, RequestsAbove4GiBAreFilledWhole) {
  asked = calls = largest = 0;
  fixed_test_random_source(counting);
  u8 buf[16];
  // The source writes nothing, so the size may exceed the buffer.
  const u64 n = (4ull << 30) + 5;
  call(kRandom, {A(buf), n});
  fixed_test_random_source(nullptr);
  // The size does not fit in the 32 bits a single request can carry, so it has to be split, and
  // the parts must add up to exactly n.
  EXPECT_EQ(asked, n) << "a 32-bit size would have asked for 5 bytes";
  EXPECT_GT(calls, 1u);
  EXPECT_LE(largest, 0xFFFFFFFFull);
}

// A null buffer is fatal only when bytes are asked for; RandomBytes above passes null with size 0
// and expects a normal return. The last row needs a function of the game's SDK that cannot be
// found in this test program.
const FatalCase kRandomFatals[] = {
    {"NullBuffer", [] { call(kRandom, {0, 16}); }, "FATAL: crypto: no 16 random bytes from the system"},
    {"FailingSource",
     [] {
       fixed_test_random_source([](void *, u32) { return 0; });
       u8 buf[8];
       call(kRandom, {A(buf), 8});
     },
     "FATAL: crypto: no 8 random bytes from the system"},
    {"ChatWithoutTheSdk", [] { call("_ZN2vz4chat28AttachToRoomInfoChangedEventEPNS_2os15SystemEventTypeE", {0x1000}); },
     "FATAL: chat: vz::os::CreateSystemEvent not found"},
};

class FixedFatal : public FatalCases {};
TEST_P(FixedFatal, EndsTheProgram) { expect_fatal(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Fixed, FixedFatal, ::testing::ValuesIn(kRandomFatals), fatal_case_name);

}  // namespace
