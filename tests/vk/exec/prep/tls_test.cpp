// The recording thread's draw state: made whole whatever came onto the thread first, and kept
// when a DrawB lent to the thread is taken back. Each case runs on a thread of its own, whose
// thread-local state starts empty.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "gfx/vk/exec/buf/buf_int.h"
#include "gfx/vk/exec/exec_draw_int.h"
#include "gfx/vk/exec/prep/prep_int.h"

namespace {

// The thread stays, parked, until the process ends: its state is made to last as long as its
// thread, and the leak check at exit counts what a live thread holds as held.
template <class F>
void on_fresh_thread(F f) {
  auto *done = new std::promise<void>;  // the parked thread keeps it
  std::future<void> ended = done->get_future();
  std::thread t([&f, done] {
    f();
    done->set_value();
    for (;;) pause();
  });
  t.detach();
  ended.wait();
}

TEST(DrawThreadState, ADrawBMadeFirstByTheBufferCodeStillGetsTheRest) {
  on_fresh_thread([] {
    ASSERT_EQ(dtl_b, nullptr);
    DrawB *early = buf_b();  // a uniform or support buffer looked up before any draw
    ASSERT_NE(early, nullptr);
    vk_exec_draw_thread();
    ASSERT_NE(dtl_pm, nullptr) << "the pipeline memo of the thread";
    ASSERT_NE(dtl_sm, nullptr);
    EXPECT_NE(shader_tab, nullptr);
    EXPECT_NE(stagem, nullptr);
    EXPECT_NE(FM, nullptr);
    EXPECT_EQ(dtl_pm->on, -1) << "the memo setting is still to be read";
    EXPECT_EQ(dtl_b, early) << "the buffer code's DrawB stays the thread's";
    vk_exec_draw_new_cb();
    EXPECT_EQ(dtl_b, early);
  });
}

TEST(DrawThreadState, ALentDrawBTakenBackLeavesTheThreadItsOwnAndKeepsTheRest) {
  on_fresh_thread([] {
    vk_exec_draw_thread();
    DrawB *own = dtl_b;
    DrawPM *pm = dtl_pm;
    ASSERT_NE(own, nullptr);
    DrawB lent{};
    dtl_b = &lent;
    vk_exec_draw_thread();
    EXPECT_EQ(dtl_b, &lent) << "a DrawB lent to the thread is used while it is lent";
    dtl_b = nullptr;  // taken back
    vk_exec_draw_new_cb();
    EXPECT_EQ(dtl_b, own);
    EXPECT_EQ(dtl_pm, pm) << "the thread's state is not made again";
  });
}

}  // namespace
