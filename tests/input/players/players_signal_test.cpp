// Ctrl-C and SIGTERM end the program after input has started as they do before: starting the
// gamepads must leave both signals' default actions in place, whatever the environment asks of
// SDL. Each row runs in a child that starts input through a controller read and then raises the
// signal on itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "input/input_players.h"
#include "input/input_players_int.h"
#include "tests/support/child.h"

namespace {

TEST(PlayersSignals, InterruptAndTerminateEndTheProgramAfterInputStarts) {
  const struct Case {
    int sig;
    const char *sdl_env;  // SDL_NO_SIGNAL_HANDLERS in the environment, or null
  } cases[] = {{SIGINT, nullptr}, {SIGTERM, nullptr}, {SIGTERM, "0"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.sdl_env ? " with SDL_NO_SIGNAL_HANDLERS=0" : ""));
    ChildResult r = run_in_child([&] {
      signal(c.sig, SIG_DFL);  // as the program starts
      if (c.sdl_env) setenv("SDL_NO_SIGNAL_HANDLERS", c.sdl_env, 1);
      input_players_test_reset();
      uint64_t b;
      int32_t lx, ly, rx, ry;
      input_poll_player(0, &b, &lx, &ly, &rx, &ry);
      if (input_players_test_state() != 1) _exit(3);
      raise(c.sig);
      _exit(4);
    });
    EXPECT_NE(r.exit_code, 3) << "SDL's gamepads did not start: " << r.output;
    EXPECT_EQ(r.signal, c.sig) << "the run went on after the signal (exit " << r.exit_code << ")";
  }
}

}  // namespace
