// The menu's looks over a running title in a real window, one page each: the light theme, the
// scripts of Japanese, Thai and Russian, 720p and 2160p windows; the pictures are compared with
// the references in tests/ui/ref.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child.h"
#include "tests/support/png_check.h"
#include "tests/ui/menu_window.h"
#include "tests/ui/ref/ref_compare.h"

namespace {

struct Look {
  const char *ref;                // reference name in tests/ui/ref
  std::vector<std::string> env;   // settings over the title's
  int page;                       // the walk's page to compare
};

void PrintTo(const Look &l, std::ostream *os) { *os << l.ref; }

class MenuWindowLook : public ::testing::TestWithParam<Look> {};

TEST_P(MenuWindowLook, PageMatchesItsReference) {
  std::string why;
  if (window_skip_reason(&why)) GTEST_SKIP() << why;
#if defined(__has_feature) && __has_feature(thread_sanitizer)
  GTEST_SKIP() << "pictures only: the walk test runs the menu's threads under the thread checker";
#endif
  const Look &look = GetParam();
  const std::string dir = test_dir(std::string("menu_window_look_") + look.ref);
  std::vector<std::string> env = title_env(KZV_TITLE_SHOT_DIR, dir);
  env.insert(env.end(), look.env.begin(), look.env.end());
  env.push_back("KZV_MENU_TEST=3:2");
  env.push_back("KZV_MENU_TEST_DIR=" + dir);
  const ChildResult r = run_kzv({"--seconds", "20"}, env);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("vk validation"), std::string::npos) << r.output;
  const u64 frame = 3 + 2 * (u64)(look.page + 1);
  const std::string shot = dir + "/menu-test-" + std::to_string(frame) + "-" + std::to_string(look.page) + ".png";
  const PngDecoded png = png_decode(shot, 4);
  ASSERT_FALSE(png.px.empty()) << shot << "\n" << r.output;
  const RefVerdict v = ref_compare(look.ref, png.px, png.w, png.h, dir);
  EXPECT_TRUE(v.ok) << v.why;
}

// Later settings of the same name replace the title's.
INSTANTIATE_TEST_SUITE_P(
    Looks, MenuWindowLook,
    ::testing::Values(Look{"look-light", {"KZV_MENU_THEME=light"}, 0},
                      Look{"look-ja", {"KZV_MENU_LANG=ja"}, 0},
                      Look{"look-th", {"KZV_MENU_LANG=th"}, 0},
                      Look{"look-ru", {"KZV_MENU_LANG=ru"}, 4},
                      Look{"look-720p", {"KZV_WINDOW_SIZE=1280x720"}, 0},
                      Look{"look-2160p", {"KZV_WINDOW_SIZE=3840x2160"}, 1}),
    [](const ::testing::TestParamInfo<Look> &i) {
      std::string n;
      for (const char *p = i.param.ref; *p; p++) n += (*p == '-') ? '_' : *p;
      return n;
    });

}  // namespace
