/*
 * Thin wrappers that let a test body run in a child holding the title, stopped after 60 seconds,
 * and reach guest symbols, guest memory and the SDK's initialisation.
 */
#include "tests/ovguest/apps/apps_world.h"

#include <gtest/gtest.h>

#include "core/boot/ldr.h"
#include "core/kernel/kern_int.h"
#include "core/memory/memory.h"
#include "cpu/hostfn.h"
#include "tests/kernel/kernel_world.h"

ChildResult apps_title_run(const AppsBody &body, const std::function<void()> &before_seal) {
  return title_run(body, {}, 60, before_seal);
}

void apps_in_title(const AppsBody &body, const std::function<void()> &before_seal) {
  ChildResult r = apps_title_run(body, before_seal);
  // The body's checks fail in the child, so only its exit code and output reach this process.
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

u64 apps_sym(const char *name) {
  u64 a = ldr_symbol(name);
  EXPECT_NE(a, 0u) << name;
  return a;
}

u8 *apps_alloc(u64 n) { return static_cast<u8 *>(mem_kernel_alloc(n, 16)); }

void apps_sdk_main(Cpu *c) { rt_call(c, apps_sym("vzosInitialize"), 1, c->thread->handle); }
