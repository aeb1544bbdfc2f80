// The camera service's system event: without a camera service the game gets a stand-in whose
// requests fail, and the event is still created.
#include <gtest/gtest.h>

#include "core/boot/gamelib.h"
#include "cpu/hostfn.h"
#include "tests/patch/patch_calls.h"
#include "tests/patch/patch_world.h"
#include "tests/title/gen/title_patches.h"

namespace {

constexpr char kStandIn[] =
    "patches: no camera: the camera service is a stand-in whose requests fail (KZV_CAMERA_SKIP)";

// Where the game keeps its camera service.
u64 camera_pointer() { return rt_main_addr(rt_version()->camera_service); }

// Creates a system event through the title's camera call site; its result.
u64 camera_event(Cpu *c, u64 event) { return rt_call(c, title_symbol("kzt_camera_event"), 1, event); }

TEST(CameraService, AMissingServiceGetsAStandInWhoseRequestsFail) {
  ChildResult r = patched_title_run({}, [](Cpu *c) {
    // The environment is empty and this set is off by default, so the body switches it on itself
    // before the first call.
    title_set(TITLE_SET_CAMERA, true);
    const u64 service = camera_pointer();
    const u64 creates = title_symbol("kzt_sdk_system_event_creates");
    // Stops here if the pointer is already set, since the rest would then say nothing about a
    // missing service.
    ASSERT_EQ(at<u64>(service), 0u);
    const u32 before = at<u32>(creates);
    u64 first = 0;
    for (int k = 0; k < 2; ++k) {
      u32 *event = patch_alloc<u32>(16);
      EXPECT_EQ(camera_event(c, reinterpret_cast<u64>(event)), 0u);
      EXPECT_EQ(event[3], 1u) << "the event was created";
      EXPECT_EQ(at<u32>(creates), before + k + 1);
      if (k == 0) first = at<u64>(service);
      EXPECT_EQ(at<u64>(service), first) << "installed once";
    }
    // Holds for addresses from 0x7010000000 to 0x701fffffff.
    ASSERT_EQ(first >> 28, 0x701u) << "in the kernel region";
    EXPECT_EQ(first % 16, 0u);
    // The object's first word points 16 bytes past its own start, so what it refers to lies
    // directly behind it.
    EXPECT_EQ(at<u64>(first), first + 16);
    const u64 request = title_symbol("kzt_camera_request");
    // Entry 27 answers differently from the rest, so both of its neighbours are called as well as
    // entries further away.
    for (u64 entry : {0, 1, 26, 27, 28, 63}) {
      EXPECT_EQ(rt_call(c, request, 1, entry), entry == 27 ? 1988u : 1476u) << "entry " << entry;
    }
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count_of(r.output, kStandIn), 1) << r.output;
}

TEST(CameraService, AServiceThatExistsIsLeftAlone) {
  ChildResult r = patched_title_run({}, [](Cpu *c) {
    title_set(TITLE_SET_CAMERA, true);
    const u64 service = camera_pointer();
    u64 *own = patch_alloc<u64>(64);
    // Set before the event is created. The block starts zeroed, so an unchanged pointer and a zero
    // first word show that the service was neither replaced nor written to.
    at<u64>(service) = reinterpret_cast<u64>(own);
    u32 *event = patch_alloc<u32>(16);
    EXPECT_EQ(camera_event(c, reinterpret_cast<u64>(event)), 0u);
    EXPECT_EQ(event[3], 1u);
    EXPECT_EQ(at<u64>(service), reinterpret_cast<u64>(own));
    EXPECT_EQ(own[0], 0u);
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(count_of(r.output, kStandIn), 0) << r.output;
}

}  // namespace
