/*
 * Checks how the input hooks table is filled: entries the caller sets replace the defaults one by
 * one, entries left null fall back to them, and setting null brings the default table back.
 */
#include <gtest/gtest.h>

#include "core/patch/frame_step.h"
#include "input/input_hooks.h"

namespace {

int menu_open_answer(void) { return 1; }
uint64_t tick_answer(void) { return 1234; }

TEST(InputHooks, UnsetEntriesKeepTheirDefaultsAndNullRestoresAll) {
  const InputHooks *d = input_hooks();
  EXPECT_EQ(d->menu_is_open(), 0) << "the menu is closed until one exists";
  EXPECT_EQ(d->seqwatch_hold(), 0);
  EXPECT_EQ(d->ticks(), frame_step_ticks());
  EXPECT_EQ(d->world_us(), frame_step_world_us());

  InputHooks h = {};
  h.menu_is_open = menu_open_answer;
  h.ticks = tick_answer;
  input_hooks_set(&h);
  const InputHooks *r = input_hooks();
  EXPECT_EQ(r->menu_is_open(), 1);
  EXPECT_EQ(r->ticks(), 1234u);
  ASSERT_NE(r->menu_toggle, nullptr) << "an entry left null takes its default";
  ASSERT_NE(r->reflex_input, nullptr);
  EXPECT_EQ(r->seqwatch_hold(), 0);
  EXPECT_EQ(r->world_us(), frame_step_world_us());

  input_hooks_set(nullptr);
  // Compares the pointer itself: the default table is handed out again, not a copy of it.
  EXPECT_EQ(input_hooks(), d);
  EXPECT_EQ(input_hooks()->menu_is_open(), 0);
}

}  // namespace
