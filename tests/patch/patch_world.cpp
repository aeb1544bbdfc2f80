/*
 * Boots the title inside a child process and runs one test body on its guest main thread. The
 * thread's entry is a plain function, so the body reaches it through a file-level pointer set just
 * before the start. Failed checks stay in the child, and its exit code carries them to the parent.
 */
#include "tests/patch/patch_world.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/boot/gamelib.h"
#include "core/boot/ldr.h"
#include "core/diag/seqwatch.h"
#include "core/kernel/kern_int.h"
#include "core/memory/memory.h"
#include "core/patch/patch.h"
#include "core/patch/race_scene.h"
#include "cpu/hostfn.h"

namespace {

const PatchBody *g_body;

void main_fn(Cpu *c) { (*g_body)(c); }

}  // namespace

ChildResult patched_title_run(const std::vector<std::string> &env, const PatchBody &body, int limit_s) {
  return run_in_child([&] {
    // Started before the boot, so loading counts towards the limit too.
    alarm((unsigned)limit_s);
    setenv("KZV_GAME_DIR", KZV_TITLE_DIR, 1);
    for (const std::string &e : env) {
      // Splits at the first '=', so a value may contain more of them; "KZV_SEED=" sets an empty
      // value.
      size_t eq = e.find('=');
      setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    // The boot's order: load and link, patches, sequence watch, race-scene hooks, seal.
    mem_init();
    ldr_load(KZV_TITLE_DIR "/exefs");
    rt_patches_init();
    seqwatch_init();
    const RtGame *g = rt_game();
    if (g->npatch_sets > 0) race_scene_init(g->patch_page);
    hostfn_seal();
    g_body = &body;
    kern_run_on_guest_main(main_fn);
    // _exit does not flush stdio, so buffered log lines would be missing from the output.
    fflush(stdout);
    fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
}

void in_patched_title(const std::vector<std::string> &env, const PatchBody &body) {
  ChildResult r = patched_title_run(env, body);
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

u64 title_symbol(const char *name) {
  u64 a = ldr_symbol(name);
  EXPECT_NE(a, 0u) << name;
  return a;
}

void *patch_alloc_bytes(u64 n) { return mem_kernel_alloc(n, 16); }
