#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/base/ctl/ctl.h"
#include "core/base/ctl/ctl_int.h"
#include "platform/plat_clock.h"
#include "platform/plat_ctl.h"
#include "platform/posix/ctl/posix_ctl_int.h"
#include "tests/base/ctl/ctl_fakes.h"
#include "tests/support/child.h"

namespace {

std::atomic<int> focus_seen{0};

// Waits (without a time limit of its own: the test's) until the condition holds.
template <typename F>
bool wait_for(F f) {
  for (int i = 0; i < 20000; ++i) {
    if (f()) return true;
    plat_sleep_ns(1000000);
  }
  return false;
}

TEST(CtlSocket, ClientGetsEveryReply) {
  const std::string run = test_dir("ctl-socket-run");
  ChildResult r = run_in_child([&] {
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    setenv("KZV_CTL", "some/folder/kzv-test", 1);
    CtlTargets t = CtlFakes::all();
    t.focus = [](int) { focus_seen++; };
    ctl_targets_set(&t);
    ctl_init();
    const std::string path = run + "/kzv/kzv-test";
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || (st.st_mode & 0777) != 0600 || !S_ISSOCK(st.st_mode)) _exit(2);
    if (lstat((run + "/kzv").c_str(), &st) != 0 || (st.st_mode & 0777) != 0700) _exit(3);
    // Two clients one after the other: the first splits a line over two writes, the second's
    // last line has no feed. Once that line has run, a third client's command: it runs only once
    // the line before is logged (the server logs a command after running it), so the run may end
    // when it has run.
    const std::vector<std::vector<const char *>> clients = {
        {"frame\nshot /tmp/x.png\nscreens 2 /tmp/s\nfl", "ight\nbogus\n"}, {"seq\nfocus 1"}, {"focus 0\n"}};
    for (const auto &writes : clients) {
      if (strcmp(writes[0], "focus 0\n") == 0 && !wait_for([] { return focus_seen.load() == 1; })) _exit(5);
      const int c = plat_ctl_connect(path.c_str());
      if (c < 0) _exit(4);
      for (const char *text : writes) {
        if (!plat_ctl_write(c, text, strlen(text))) _exit(4);
        plat_sleep_ns(2000000);  // lets the server read the writes apart (order, not timing, is checked)
      }
      plat_ctl_hangup(c);
    }
    if (!wait_for([] { return focus_seen.load() == 2; })) _exit(5);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  const std::string want[] = {
      "ctl: reading commands from " + run + "/kzv/kzv-test\n",
      "ctl: frame 42\n",
      "ctl: shot /tmp/x.png queued at frame 42\n",
      "ctl: screens 2 /tmp/s queued at frame 42\n",
      "ctl: flight queued at frame 42\n",
      "ctl: unknown command: bogus\n",
      "ctl: focus 1 at frame 42\n",
  };
  size_t at = 0;
  for (const std::string &w : want) {
    const size_t p = r.output.find(w, at);
    EXPECT_NE(p, std::string::npos) << w << "\n" << r.output;
    if (p != std::string::npos) at = p;
  }
}

TEST(CtlSocket, ClientOfAnotherUserIsRefused) {
  const std::string run = test_dir("ctl-socket-uid");
  ChildResult r = run_in_child([&] {
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    setenv("KZV_CTL", "kzv-uid", 1);
    CtlTargets t = CtlFakes::all();
    t.focus = [](int) { focus_seen++; };
    ctl_targets_set(&t);
    ctl_init();
    const std::string path = run + "/kzv/kzv-uid";
    // This process's clients now count as another user's.
    posix_ctl_test_owner((i64)getuid() + 1);
    int c = plat_ctl_connect(path.c_str());
    if (c >= 0) {
      (void)plat_ctl_write(c, "frame\n", 6);
      char b;
      // The server hangs up (end of stream, or a reset for the unread line) without running it.
      if (plat_ctl_read(c, &b, 1) > 0) _exit(2);
      plat_ctl_hangup(c);
    }
    posix_ctl_test_owner(-1);
    c = plat_ctl_connect(path.c_str());
    // The second command runs once the first is logged, so the run may end when it has run.
    if (c < 0 || !plat_ctl_write(c, "focus 1\nfocus 0\n", 16)) _exit(3);
    plat_ctl_hangup(c);
    if (!wait_for([] { return focus_seen.load() == 2; })) _exit(4);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("ctl: refused a client of user " + std::to_string(getuid()) + "\n"), std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("ctl: frame"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("ctl: focus 1 at frame 42"), std::string::npos) << r.output;
}

TEST(CtlSocket, UnusableNamesAndFoldersAreReported) {
  struct Case {
    const char *ctl;
    bool private_folder;
    const char *line;
  } cases[] = {
      {"dir/", true, "ctl: cannot make dir/ (the name is empty or too long)"},
      {"..", true, "ctl: cannot make .. (\"..\" is not a name)"},
      {"kzv-open", false, "is open to other users (mode 755)"},
  };
  for (const Case &c : cases) {
    const std::string run = test_dir("ctl-socket-bad");
    if (!c.private_folder) {
      mkdir((run + "/kzv").c_str(), 0755);
      chmod((run + "/kzv").c_str(), 0755);
    }
    ChildResult r = run_in_child([&] {
      setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
      setenv("KZV_CTL", c.ctl, 1);
      ctl_init();
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find(c.line), std::string::npos) << c.ctl << "\n" << r.output;
    EXPECT_EQ(r.output.find("ctl: reading commands"), std::string::npos) << r.output;
  }
}

// Commands from the socket while another thread presents: the scripted commands of the sequence
// watch run on the presenting thread at the same time (a race test for the thread sanitizer).
TEST(CtlSocket, RequestsDuringPresents) {
  const std::string run = test_dir("ctl-socket-race");
  ChildResult r = run_in_child([&] {
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    setenv("KZV_CTL", "kzv-race", 1);
    static std::atomic<u64> presented{0};
    static std::atomic<int> focus_n{0};
    CtlTargets t = CtlFakes::all();
    t.frames = [] { return presented.load(); };
    t.focus = [](int) { focus_n.fetch_add(1); };
    ctl_targets_set(&t);
    ctl_init();
    std::atomic<bool> stop{false};
    std::thread presenter([&] {
      while (!stop.load()) {
        presented.fetch_add(1);
        ctl_run("frame");
        ctl_run("shot /tmp/p.png");
      }
    });
    // Swapping the targets while commands run: a reader keeps the record it loaded.
    std::thread swapper([&] {
      for (int i = 0; i < 200; ++i) ctl_targets_set(&t);
    });
    const std::string path = run + "/kzv/kzv-race";
    for (int k = 0; k < 20; ++k) {
      const int c = plat_ctl_connect(path.c_str());
      if (c < 0) _exit(2);
      for (int i = 0; i < 10; ++i)
        if (!plat_ctl_write(c, "frame\nflight\ntrim 8\nfocus 1\n", 28)) _exit(3);
      plat_ctl_hangup(c);
    }
    const bool all = wait_for([] { return focus_n.load() == 200; });
    stop = true;
    presenter.join();
    swapper.join();
    if (!all) _exit(4);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output.substr(0, 2000);
}

}  // namespace
