// The menu language read on many threads while the setting changes under them.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/cfg.h"
#include "ui/text/ui_text_int.h"

namespace {

TEST(MenuLangRace, ReadersSeeOnlyWholeChoicesWhileTheSettingFlips) {
  unsetenv("KZV_MENU_LANG");
  cfg_set("KZV_MENU_LANG", "ja");
  const char *ja = ui_text_in("ja", UI_LAUNCH_PLAY), *fr = ui_text_in("fr", UI_LAUNCH_PLAY);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        const char *code = menu_lang();
        const char *text = menu_text(UI_LAUNCH_PLAY);
        bool ok_code = strcmp(code, "ja") == 0 || strcmp(code, "fr") == 0;
        if (!ok_code || (text != ja && text != fr)) bad.fetch_add(1);
        reads.fetch_add(1, std::memory_order_relaxed);
      }
    });
  // Flips go on until the readers have really run among them, however the threads are scheduled.
  for (int i = 0; i < 2000 || reads.load(std::memory_order_relaxed) < 2000; ++i)
    cfg_set("KZV_MENU_LANG", i % 2 ? "fr" : "ja");
  cfg_set("KZV_MENU_LANG", "ja");
  stop = true;
  for (std::thread &t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 0);
  // Once the writes stop, the last one is what every thread sees.
  EXPECT_STREQ(menu_lang(), "ja");
  EXPECT_EQ(menu_text(UI_LAUNCH_PLAY), ja);
  cfg_set("KZV_MENU_LANG", "");
}

}  // namespace
