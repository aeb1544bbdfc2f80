// The autosave thread writes noted records without anyone asking.
#include <unistd.h>

#include <cstdlib>

#include "gfx/vk/device/vk_device.h"
#include "platform/plat_clock.h"
#include "tests/pipe/keys/keys_world.h"
#include "tests/pipe/store/store_world.h"
#include "tests/support/child.h"

namespace {

TEST(KeysAutosave, NotedRecordsReachTheFileWhileTheGameRuns) {
  std::string dir = test_dir("keys_autosave");
  std::string spirv = dir + "/spirv", keys = dir + "/pipeline-keys.bin";
  std::string mk = "mkdir -p '" + spirv + "'";
  ASSERT_EQ(system(mk.c_str()), 0);
  place(spirv, key_hex(kVsId.data()), reflection_text("io.vert"), module_bytes("io.vert"));
  place(spirv, key_hex(kFsId.data()), reflection_text("tex.frag"), module_bytes("tex.frag"));
  // The thread lives as long as its process: it runs in a child with a device of its own.
  vk_pipeline_shutdown();
  vk_shutdown();
  ChildResult r = run_in_child([&] {
    setenv("KZV_SPIRV", spirv.c_str(), 1);
    setenv("KZV_PIPELINE_CACHE", (dir + "/pipeline-cache.bin").c_str(), 1);
    unsetenv("KZV_PIPE_SYNC");
    open_test_run(false);
    vk_pipeline_autosave();
    vk_pipeline_autosave();  // one thread however often it is called
    note_test_states(2, 1);
    // Flushes come at most every 2 s; give it 10.
    u64 end = plat_now_ns() + 10000000000ull;
    while (plat_file_size(keys.c_str()) != 16 + 2 * 432 && plat_now_ns() < end) plat_sleep_ms(50);
    _exit(plat_file_size(keys.c_str()) == 16 + 2 * 432 ? 0 : 7);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("cannot start the autosave thread"), std::string::npos) << r.output;
}

}  // namespace
