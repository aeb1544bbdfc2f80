/*
 * Runs host-side service functions inside a test title and checks what the game would see: return
 * values, bytes in guest memory, event state and log lines. Each test hands over a body that runs
 * with a guest Cpu, and where needed a second function that registers the host functions first,
 * because only a registered function has an address to call. Game SDK functions are called through
 * their symbols and host functions through their window addresses, so several tests check that
 * both sides agree on the same object. Tests that search the log use the variant that returns the
 * child's result.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/base/host.h"
#include "core/boot/gamelib.h"
#include "core/boot/ldr.h"
#include "core/kernel/kern_int.h"
#include "core/memory/memory.h"
#include "cpu/hostfn.h"
#include "sdk/ov/ov_rows.h"
#include "tests/ovguest/apps/apps_world.h"

namespace {

u64 A(const void *p) { return (u64)(uintptr_t)p; }

const char kTaskCtor[] = "_ZN2vz4time39AsyncEnsureNetworkClockAvailabilityTaskC1Ev";
const char kFinishEvent[] = "_ZN2vz4time39AsyncEnsureNetworkClockAvailabilityTask14GetFinishEventEv";
const char kTryWait[] = "_ZN2vz2os18TryWaitSystemEventEPNS0_15SystemEventTypeE";

// A service row called the way the game's call reaches it: at its host-function window address
// through the dispatcher.
u64 game_call(Cpu *c, const char *sym, int n, u64 a0 = 0, u64 a1 = 0) {
  // A missing row or an unregistered function is recorded as a failure but does not stop the body:
  // the call is skipped and all ones come back, which also fails a caller expecting 0. The array
  // holds two arguments, so n must not exceed 2.
  const RtHostEntry *e = hostfn_override(sym);
  EXPECT_NE(e, nullptr) << sym;
  u64 at = e ? hostfn_address(e->fn) : 0;
  EXPECT_NE(at, 0u) << sym << " is not registered";
  const u64 args[2] = {a0, a1};
  return at ? rt_call_args(c, at, n, args, n) : ~0ull;
}

// The rows these tests call; the title's main imports none of them.
void register_rows() {
  for (const char *sym : {ov_sym::time_AsyncEnsureNetworkClockAvailabilityTask_StartTask,
                          ov_sym::time_AsyncEnsureNetworkClockAvailabilityTask_GetResult, ov_sym::oe_GetDisplayVersion,
                          ov_sym::crypto_GenerateCryptographicallyRandomBytes})
    hostfn_register(sym, hostfn_override(sym)->fn);
}

TEST(AppsGuest, TheClockCorrectionTaskFinishesAtOnce) {
  apps_in_title([](Cpu *c) {
    apps_sdk_main(c);
    u8 *task = apps_alloc(0x40);
    rt_call(c, apps_sym(kTaskCtor), 1, A(task));
    u64 event = rt_call(c, apps_sym(kFinishEvent), 1, A(task));
    // The event lies inside the task object, 0x10 bytes in. The SDK's constructor sets it up and
    // the host's StartTask has to signal that same event, which the SDK's own wait function then
    // confirms.
    EXPECT_EQ(event, A(task) + 0x10);
    EXPECT_EQ(rt_call(c, apps_sym(kTryWait), 1, event), 0u) << "signalled before the task started";
    EXPECT_EQ(game_call(c, ov_sym::time_AsyncEnsureNetworkClockAvailabilityTask_StartTask, 1, A(task)), 0u);
    EXPECT_EQ(rt_call(c, apps_sym(kTryWait), 1, event), 1u) << "the finish event was not signalled";
    EXPECT_EQ(game_call(c, ov_sym::time_AsyncEnsureNetworkClockAvailabilityTask_GetResult, 1, A(task)), 0u);
  }, register_rows);
}

TEST(AppsGuest, DisplayVersionIsTheRunningGameVersion) {
  apps_in_title([](Cpu *c) {
    u8 *out = apps_alloc(32);
    // The non-zero fill exposes both missing padding and writing too far. The function owns
    // exactly 16 bytes: "1.8.0" takes 0 to 4, bytes 5 to 15 must be zero, and 16 to 31 must keep
    // 0x55.
    memset(out, 0x55, 32);
    game_call(c, ov_sym::oe_GetDisplayVersion, 1, A(out));
    const char *display = rt_version()->display;
    EXPECT_STREQ(reinterpret_cast<const char *>(out), display);
    EXPECT_STREQ(display, "1.8.0") << "the title is laid out as 1.8.0";
    for (int i = (int)strlen(display); i < 16; ++i) EXPECT_EQ(out[i], 0) << i;
    for (int i = 16; i < 32; ++i) EXPECT_EQ(out[i], 0x55) << i;
  }, register_rows);
}

const char kChatAttach[] = "_ZN2vz4chat28AttachToRoomInfoChangedEventEPNS_2os15SystemEventTypeE";

TEST(AppsGuest, ChatRoomEventIsTheGamesOwnSystemEvent) {
  apps_in_title([](Cpu *c) {
    apps_sdk_main(c);
    // This symbol is data, a counter in the game's SDK. Its rise by one shows that the host
    // function created the event through the game's own code instead of filling in the structure
    // itself.
    const u32 *creates = reinterpret_cast<const u32 *>(apps_sym("kzt_sdk_system_event_creates"));
    u32 before = *creates;
    u8 *event = apps_alloc(16);
    u64 attach = hostfn_address(hostfn_override(kChatAttach)->fn);
    EXPECT_EQ(rt_call(c, attach, 1, A(event)), 0u);
    EXPECT_EQ(*creates, before + 1);
    EXPECT_EQ(rt_call(c, apps_sym(kTryWait), 1, A(event)), 0u) << "created signalled";
  }, [] { hostfn_register(kChatAttach, hostfn_override(kChatAttach)->fn); });
}

// The kernel's write into guest memory does not fault, so nothing repairs it: the fill must
// make the pages writable first.
TEST(AppsGuest, RandomBytesReachFrozenAndReservedGuestPages) {
  apps_in_title([](Cpu *c) {
    constexpr u64 MiB = 1ull << 20;
    ASSERT_EQ(mem_set_heap_size(4 * MiB, nullptr), 0u);
    u64 heap = mem_layout()->heap.base;
    *reinterpret_cast<volatile u64 *>(heap) = 1;
    // The write above is needed first: it commits the first 2 MiB, and a region with nothing
    // committed cannot be frozen. The second 2 MiB stays untouched, so heap + 3 MiB is still only
    // reserved.
    ASSERT_EQ(mem_freeze(heap), 1);
    for (u64 at : {heap + 64, heap + 3 * MiB}) {  // frozen; still only reserved
      game_call(c, ov_sym::crypto_GenerateCryptographicallyRandomBytes, 2, at, 64);
      // Both targets read as zero before the call, so a single set bit proves that the bytes
      // arrived; 64 random bytes are all zero with a chance of only 2^-512.
      u64 nonzero = 0;
      for (int i = 0; i < 64; ++i) nonzero |= reinterpret_cast<const u8 *>(at)[i];
      EXPECT_NE(nonzero, 0u) << std::hex << at;
    }
  }, register_rows);
}

TEST(AppsGuest, StartUpFunctionsAreLoggedAroundTheGamesOwn) {
  ChildResult r = apps_title_run([](Cpu *c) {
    rt_call(c, ldr_plt_stub("sdk", "vzosInitialize"), 1, c->thread->handle);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // Searching for both lines as one string also requires that nothing is logged between them.
  EXPECT_NE(r.output.find("[host] ENTER vzosInitialize\n[host] RETURN vzosInitialize\n"), std::string::npos)
      << r.output;
}

// Stands in for the game's memory functions: the first writes an address and answers 0.
void fake_region(Cpu *c) {
  *reinterpret_cast<u64 *>(c->x[0]) = 0x1230000;
  // x[0] carries the first argument in and the result out, so the address has to be stored through
  // it before it is overwritten.
  c->x[0] = 0;
}
void fake_pages(Cpu *c) { c->x[0] = 0x2a; }

TEST(AppsGuest, MemoryRequestsAreLoggedOnlyWithTheHostTrace) {
  for (bool traced : {true, false}) {
    ChildResult r = apps_title_run(
        [traced](Cpu *c) {
          // This bit is the one difference between the two runs; calls and results must be the
          // same with and without it.
          if (traced) rt_trace |= RT_TRACE_HOSTCALL;
          u64 *out = reinterpret_cast<u64 *>(apps_alloc(8));
          u64 region = hostfn_address(hostfn_observer("_ZN2vz2os21AllocateAddressRegionEPmm")->fn);
          u64 pages = hostfn_address(hostfn_observer("_ZN2vz2os19AllocateMemoryPagesEmm")->fn);
          EXPECT_EQ(rt_call(c, region, 2, A(out), 0x200000), 0u);
          EXPECT_EQ(*out, 0x1230000u);
          EXPECT_EQ(rt_call(c, pages, 2, 0x1230000, 0x10000), 0x2au) << "the game's result passes through";
        },
        [] {
          hostfn_register_observer("_ZN2vz2os21AllocateAddressRegionEPmm",
                                   hostfn_observer("_ZN2vz2os21AllocateAddressRegionEPmm")->fn,
                                   hostfn_register("test region", fake_region));
          hostfn_register_observer("_ZN2vz2os19AllocateMemoryPagesEmm",
                                   hostfn_observer("_ZN2vz2os19AllocateMemoryPagesEmm")->fn,
                                   hostfn_register("test pages", fake_pages));
        });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    bool logged = r.output.find("AllocateAddressRegion size 0x200000 result 0 address 0x1230000\n") != std::string::npos &&
                  r.output.find("AllocateMemoryPages address 0x1230000 size 0x10000 result 0x2a\n") != std::string::npos;
    EXPECT_EQ(logged, traced) << r.output;
  }
}

}  // namespace
