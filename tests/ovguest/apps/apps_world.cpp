#include "tests/ovguest/apps/apps_world.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/boot/ldr.h"
#include "core/kernel/kern.h"
#include "core/kernel/kern_int.h"
#include "core/memory/memory.h"
#include "cpu/hostfn.h"

namespace {

const AppsBody *g_body;

void main_fn(Cpu *c) { (*g_body)(c); }

}  // namespace

ChildResult apps_title_run(const AppsBody &body, const std::function<void()> &before_seal) {
  return run_in_child([&] {
    alarm(60);
    setenv("KZV_GAME_DIR", KZV_TITLE_DIR, 1);
    mem_init();
    ldr_load(KZV_TITLE_DIR "/exefs");
    if (before_seal) before_seal();
    hostfn_seal();
    g_body = &body;
    kern_run_on_guest_main(main_fn);
    fflush(stdout);
    fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
}

void apps_in_title(const AppsBody &body, const std::function<void()> &before_seal) {
  ChildResult r = apps_title_run(body, before_seal);
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

u64 apps_sym(const char *name) {
  u64 a = ldr_symbol(name);
  EXPECT_NE(a, 0u) << name;
  return a;
}

u8 *apps_alloc(u64 n) { return static_cast<u8 *>(mem_kernel_alloc(n, 16)); }

void apps_sdk_main(Cpu *c) { rt_call(c, apps_sym("vzosInitialize"), 1, c->thread->handle); }
