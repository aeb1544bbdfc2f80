// The fixture itself: the title's patch sets and page are what the game code library hands over,
// and the page's slots are bound once the host functions are sealed.
#include <gtest/gtest.h>

#include "core/boot/gamelib.h"
#include "tests/patch/patch_world.h"
#include "tests/title/gen/title_patches.h"

namespace {

TEST(PatchWorld, TheTitleHandsOverItsPatchSetsAndPage) {
  in_patched_title({}, [](Cpu *) {
    const RtGame *g = rt_game();
    ASSERT_EQ(g->npatch_sets, TITLE_NPATCH_SETS);
    EXPECT_EQ(g->patch_page, TITLE_PATCH_PAGE);
    EXPECT_STREQ(g->patch_sets[TITLE_SET_ASPECT].name, "aspect");
    EXPECT_STREQ(g->patch_sets[TITLE_SET_CAMERA].env, "KZV_CAMERA_SKIP");
  });
}

}  // namespace
