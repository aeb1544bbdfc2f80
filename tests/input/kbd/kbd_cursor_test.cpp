// Mouse capture and motion: Escape, clicks and the menu; motion gathered only while captured;
// the wake event; a refused relative mode retried and logged on every capture step.
#include <atomic>
#include <thread>

#include "tests/input/kbd/kbd_world.h"

namespace {

using Cursor = KbdWorld;

// Steps of the window's events with the capture and release that follow each.
TEST_F(Cursor, EscapeReleasesOnceAndAClickCapturesAgain) {
  // Each step gives the state expected after its event, and the steps build on each other, so
  // their order matters.
  enum Ev { FOCUS, ESC_DOWN, ESC_REPEAT, ESC_UP, CLICK_DOWN, CLICK_UP, RIGHT_DOWN };
  struct Step {
    Ev ev;
    int captured, released;
    const char *why;
  } const steps[] = {
      {FOCUS, 1, 0, "focus captures"},
      {ESC_DOWN, 0, 1, "Escape releases"},
      {ESC_REPEAT, 0, 1, "its repeat changes nothing"},
      {ESC_UP, 0, 1, "released until a click"},
      {ESC_DOWN, 0, 1, "a second Escape has nothing to release"},
      {ESC_UP, 0, 1, ""},
      {CLICK_DOWN, 1, 0, "a click captures again"},
      {CLICK_UP, 1, 0, ""},
      {ESC_DOWN, 0, 1, "released again"},
      {RIGHT_DOWN, 1, 0, "any button captures, while Escape is still held"},
      {ESC_REPEAT, 1, 0, "a repeat of the held Escape never releases"},
      {ESC_UP, 1, 0, ""},
  };
  input_sdl_window(win);
  for (const Step &s : steps) {
    switch (s.ev) {
      case FOCUS: send(SDL_EVENT_WINDOW_FOCUS_GAINED); break;
      case ESC_DOWN: key(SDL_SCANCODE_ESCAPE, true); break;
      case ESC_REPEAT: key(SDL_SCANCODE_ESCAPE, true, true); break;
      case ESC_UP: key(SDL_SCANCODE_ESCAPE, false); break;
      case CLICK_DOWN: click(SDL_BUTTON_LEFT, true); break;
      case CLICK_UP: click(SDL_BUTTON_LEFT, false); break;
      case RIGHT_DOWN: click(SDL_BUTTON_RIGHT, true); break;
    }
    EXPECT_EQ(ikb_captured(), s.captured) << s.why;
    EXPECT_EQ(input_cursor_released(), s.released) << s.why;
  }
  // Twelve steps make only five calls: focus, Escape, click, Escape, right click. A step that
  // leaves the capture as it was must not set the relative mode again.
  EXPECT_EQ(RelativeFake::calls, (std::vector<bool>{true, false, true, false, true}));
}

TEST_F(Cursor, FractionsOfMotionCarry) {
  // The whole part of the sum is wanted, cut towards zero: 2.5 three times is 7.5 and gives 7,
  // -1.75 twice is -3.5 and gives -3. Cutting each event by itself would turn 0.4 five times into
  // 0 instead of 2.
  struct Case {
    float rel;
    int times, want;
  } const cases[] = {{0.4f, 5, 2}, {-0.4f, 5, -2}, {0.3f, 3, 0}, {2.5f, 3, 7}, {-1.75f, 2, -3}};
  focused_window();
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.rel << " x" << c.times);
    // The y axis gets the opposite motion, so each case tests both signs.
    for (int i = 0; i < c.times; i++) motion(c.rel, -c.rel);
    // 99 is a filler that shows whether ikb_mouse_take writes both values even when there is
    // nothing to take.
    int32_t dx = 99, dy = 99;
    ikb_mouse_take(&dx, &dy);
    EXPECT_EQ(dx, c.want);
    EXPECT_EQ(dy, -c.want);
    ikb_mouse_take(&dx, &dy);
    EXPECT_EQ(dx, 0) << "taken once";
    EXPECT_EQ(dy, 0);
    // The next case starts without the remainder.
    send(SDL_EVENT_WINDOW_FOCUS_LOST);
    send(SDL_EVENT_WINDOW_FOCUS_GAINED);
  }
}

// A reader taking counts while the window thread gathers them: none lost, none taken twice.
TEST_F(Cursor, CountsTakenDuringMotionAddUp) {
  focused_window();
  constexpr int kEvents = 20000;
  std::atomic<bool> done{false};
  // Plain integers are enough: only the reader touches them until join, and the test reads them
  // after it.
  int64_t sum_x = 0, sum_y = 0;
  std::thread reader([&] {
    for (;;) {
      // The flag is read before the counts are taken, so the last take comes after all the motion
      // has been sent. Read after the take, it could end the loop with counts still waiting.
      bool last = done.load();
      int32_t dx, dy;
      ikb_mouse_take(&dx, &dy);
      sum_x += dx;
      sum_y += dy;
      if (last) break;
    }
  });
  // Both steps are exact in binary, so no rounding creeps in over 20000 events and y must come to
  // exactly -10000.
  for (int i = 0; i < kEvents; i++) motion(1.0f, -0.5f);
  done.store(true);
  reader.join();
  EXPECT_EQ(sum_x, kEvents);
  EXPECT_EQ(sum_y, -kEvents / 2);
}

TEST_F(Cursor, MotionWhileNotCapturedIsDropped) {
  input_sdl_window(win);
  motion(5.0f, 3.0f);
  motion(0.6f, 0.6f);
  int32_t dx = 99, dy = 99;
  ikb_mouse_take(&dx, &dy);
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 0);
  send(SDL_EVENT_WINDOW_FOCUS_GAINED);
  ASSERT_EQ(ikb_captured(), 1);
  // Had the 0.6 from before the capture been kept, this would make 1.2 and a count of 1.
  motion(0.6f, 0.6f);
  ikb_mouse_take(&dx, &dy);
  EXPECT_EQ(dx, 0) << "no fraction kept from before the capture";
  EXPECT_EQ(dy, 0);
}

TEST_F(Cursor, NothingIsCapturedBeforeTheWindow) {
  send(SDL_EVENT_WINDOW_FOCUS_GAINED);
  input_sdl_idle();
  // Leaves a request pending, so the next idle step has something to act on and must still not
  // touch the relative mode without a window.
  ikb_cursor_update();
  input_sdl_idle();
  EXPECT_EQ(ikb_captured(), 0);
  EXPECT_TRUE(RelativeFake::calls.empty());
  input_sdl_window(win);
  EXPECT_EQ(ikb_foreground(), 0) << "the hidden window's own focus flag decides";
  // The focus event sent before the window was known does not count, so focus has to be gained
  // again.
  send(SDL_EVENT_WINDOW_FOCUS_GAINED);
  EXPECT_EQ(ikb_captured(), 1);
  EXPECT_EQ(RelativeFake::calls, std::vector<bool>{true});
}

TEST_F(Cursor, ARefusedRelativeModeIsLoggedOnEveryStepUntilItSucceeds) {
  input_sdl_window(win);
  // Set after the window is given, so the refusals fall on the steps inside the lambda.
  RelativeFake::fail_next = 3;
  std::string log = logged([] {
    send(SDL_EVENT_WINDOW_FOCUS_GAINED);
    EXPECT_EQ(ikb_captured(), 0);
    motion(1, 1);
    ikb_cursor_update();
    input_sdl_idle();
    EXPECT_EQ(ikb_captured(), 0);
    input_sdl_idle();  // nothing pending: no step
    send(SDL_EVENT_WINDOW_SHOWN);
    EXPECT_EQ(ikb_captured(), 1);
    // The mouse is captured by now, so this adds no call: the four counted below are the three
    // refused and the one that succeeded.
    send(SDL_EVENT_WINDOW_SHOWN);
  });
  const std::string on = "[host] input: relative mouse mode on failed (refused by the test)\n";
  EXPECT_EQ(log, on + on + on);
  EXPECT_EQ(RelativeFake::calls.size(), 4u);

  RelativeFake::fail_next = 2;
  log = logged([] {
    send(SDL_EVENT_WINDOW_FOCUS_LOST);
    EXPECT_EQ(ikb_captured(), 1) << "stays captured while the change fails";
    // This event says nothing about focus; it only gives the capture step another try at the
    // release still owed.
    send(SDL_EVENT_WINDOW_SHOWN);
    send(SDL_EVENT_WINDOW_SHOWN);
    EXPECT_EQ(ikb_captured(), 0);
  });
  const std::string off = "[host] input: relative mouse mode off failed (refused by the test)\n";
  EXPECT_EQ(log, off + off);
}

TEST_F(Cursor, CursorUpdateWakesTheWindowThreadOnceAWindowIsKnown) {
  // Takes the queued wake events.
  auto take = [](uint32_t type, SDL_Event *out, uint32_t last = 0) {
    SDL_PumpEvents();
    SDL_Event e[8];
    // SDL_GETEVENT removes what it returns, so a later take sees only newer events. A last of 0
    // narrows the range to the one type.
    int n = SDL_PeepEvents(e, 8, SDL_GETEVENT, type, last ? last : type);
    if (n > 0 && out) *out = e[0];
    return n;
  };
  ikb_cursor_update();
  EXPECT_EQ(ikb.wake_event.load(), 0u);
  EXPECT_EQ(ikb.cur_pending.load(), 1) << "pending without a wake";
  // No wake type is known yet, so the whole range of user events is searched.
  EXPECT_EQ(take(SDL_EVENT_USER, nullptr, SDL_EVENT_LAST), 0) << "no user event of any type";

  input_sdl_window(win);
  const uint32_t type = ikb.wake_event.load();
  ASSERT_NE(type, 0u);
  EXPECT_EQ(ikb.cur_pending.load(), 0) << "the window's capture step took it";
  send(SDL_EVENT_WINDOW_FOCUS_GAINED);
  ASSERT_EQ(ikb_captured(), 1);
  EXPECT_EQ(take(type, nullptr), 0);

  // Suspension asks through the wake event; the window thread's step on it releases the mouse.
  input_cursor_suspend(1);
  EXPECT_EQ(ikb_captured(), 1) << "only the window thread changes the capture";
  SDL_Event e = {};
  ASSERT_EQ(take(type, &e), 1);
  EXPECT_EQ(e.type, type);
  EXPECT_EQ(e.user.code, 0);
  EXPECT_EQ(e.user.data1, nullptr);
  EXPECT_EQ(e.user.windowID, 0u);
  // The test plays the window thread and hands over the event it took from the queue.
  input_sdl_event(&e);
  EXPECT_EQ(ikb_captured(), 0);

  input_cursor_suspend(0);
  // The event is taken but not passed to input_sdl_event, which leaves the request to the idle
  // step alone.
  ASSERT_EQ(take(type, nullptr), 1);
  input_sdl_idle();  // the idle step finds the request pending
  EXPECT_EQ(ikb_captured(), 1);
}

// A menu opened meanwhile ends an Escape release when it closes; a click ends it in any case.
TEST_F(Cursor, MenuClosedCapturesAgainAfterEscape) {
  // Without Escape the mouse is still captured when the menu closes, and the same calls must leave
  // it so.
  struct Case {
    bool escape;
    int released_after;
  } const cases[] = {{true, 0}, {false, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.escape);
    focused_window();
    if (c.escape) {
      key(SDL_SCANCODE_ESCAPE, true);
      key(SDL_SCANCODE_ESCAPE, false);
      ASSERT_EQ(ikb_captured(), 0);
    }
    ikb_menu_closed();
    ikb_cursor_update();
    // The released flag has dropped already, before the window thread's idle step below brings the
    // capture back.
    EXPECT_EQ(input_cursor_released(), c.released_after);
    input_sdl_idle();
    EXPECT_EQ(ikb_captured(), 1);
    // Lets the mouse go, so the next case starts from a fresh focus and capture.
    send(SDL_EVENT_WINDOW_FOCUS_LOST);
  }
}

}  // namespace
