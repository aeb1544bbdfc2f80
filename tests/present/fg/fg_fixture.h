// The frame generator's offscreen fixture: the process's device with validation, a world of the
// test's own, and everything the generator made released at the end with no validation error.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "gfx/present/fg/vk_fg.h"
#include "gfx/present/fg/vk_fg_int.h"
#include "gfx/vk/device/vk_device.h"
#include "tests/present/fg/fg_world.h"

class FgGpu : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KZV_VK_VALIDATION", "1", 1);
    errors_before = vk_validation_errors_total();
    fg_seams_reset();
    ASSERT_EQ(vk_init(), 1);
    w = new FgWorld();
  }
  void TearDown() override {
    delete w;
    vk_fg_release();
    fg_seams_reset();
    vk_shutdown();
    unsetenv("KZV_VK_VALIDATION");
    EXPECT_EQ(vk_validation_errors_total() - errors_before, 0);
  }
  FsrImage upload(const FgPic &p) { return w->picture(p.w, p.h, p.px); }
  i64 errors_before = 0;
  FgWorld *w = nullptr;
};
