/*
 * Exercises local control endpoints: the private folder that holds them, the Unix sockets created
 * in it, and which users get through. RunDir redirects XDG_RUNTIME_DIR, so an endpoint named ep
 * lands at kzv/ep under a test folder. A connection goes through connect, accept, read or write,
 * and hang-up, while its listener stays open until the test closes it. Refusals are checked by the
 * text left in err or by the negative results of accept.
 */
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/plat_ctl.h"
#include "platform/posix/ctl/posix_ctl_int.h"
#include "tests/support/child.h"

namespace {

// Points the runtime folder at a fresh test folder for the test's life.
struct RunDir {
  std::string dir;
  std::string old;
  bool had;
  explicit RunDir(const char *name) : dir(test_dir(name)) {
    const char *o = getenv("XDG_RUNTIME_DIR");
    // Keeps an unset variable apart from an empty one, so the destructor knows whether to restore
    // or to remove it.
    had = o != nullptr;
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (o) old = o;
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }
  ~RunDir() {
    if (had)
      setenv("XDG_RUNTIME_DIR", old.c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }
};

TEST(PlatCtl, FolderChecks) {
  struct Case {
    const char *what;
    void (*prepare)(const std::string &kzv);
    const char *err;  // null: usable
  } cases[] = {
      {"made when missing", [](const std::string &) {}, nullptr},
      {"already private", [](const std::string &k) { mkdir(k.c_str(), 0700); }, nullptr},
      {"group may read", [](const std::string &k) { mkdir(k.c_str(), 0700), chmod(k.c_str(), 0750); }, "is open to other users (mode 750)"},
      {"others may enter", [](const std::string &k) { mkdir(k.c_str(), 0700), chmod(k.c_str(), 0701); }, "is open to other users (mode 701)"},
      {"a link to a private folder", [](const std::string &k) {
         mkdir((k + "-real").c_str(), 0700);
         (void)!symlink((k + "-real").c_str(), k.c_str());
       }, "is not a folder"},
      {"a file", [](const std::string &k) { close(open(k.c_str(), O_CREAT | O_WRONLY, 0600)); }, "is not a folder"},
      {"another user's", [](const std::string &k) { mkdir(k.c_str(), 0700), (void)!chown(k.c_str(), 65534, 65534); }, "belongs to user 65534"},
  };
  for (const Case &c : cases) {
    if (strcmp(c.what, "another user's") == 0 && getuid() != 0) continue;  // only root can give a folder away
    // Built anew for each case, so prepare starts without a kzv entry and the variable is put back
    // before the next case.
    RunDir run("plat-ctl-folder");
    c.prepare(run.dir + "/kzv");
    char out[512], err[512] = "";
    const int ok = posix_ctl_folder(out, sizeof out, err, sizeof err);
    EXPECT_EQ(ok, c.err == nullptr) << c.what << ": " << err;
    if (c.err) EXPECT_NE(strstr(err, c.err), nullptr) << c.what << ": " << err;
    if (!c.err) EXPECT_EQ(std::string(out), run.dir + "/kzv") << c.what;
  }
}

TEST(PlatCtl, TemporaryFolderWithoutRuntimeFolder) {
  const std::string tmp = test_dir("plat-ctl-tmp");
  // The environment changes stay in the child; exit codes 2 and 3 tell a refused folder from a
  // wrong path.
  ChildResult r = run_in_child([&] {
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", tmp.c_str(), 1);
    char out[512], err[512];
    if (!posix_ctl_folder(out, sizeof out, err, sizeof err)) _exit(2);
    // The user id in the name keeps users of a shared temporary folder apart: user 1000 gets
    // kzv-1000.
    if (std::string(out) != tmp + "/kzv-" + std::to_string(getuid())) _exit(3);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST(PlatCtl, StaleEndpointIsReplacedALiveOneIsNot) {
  RunDir run("plat-ctl-stale");
  char path[512], err[512];
  PlatCtl *a = plat_ctl_listen("ep", path, sizeof path, err, sizeof err);
  ASSERT_NE(a, nullptr) << err;
  PlatCtl *b = plat_ctl_listen("ep", path, sizeof path, err, sizeof err);
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(strstr(err, "is served by another running program"), nullptr) << err;
  // A socket file whose server is gone (as after a crash).
  const std::string stale = run.dir + "/kzv/stale";
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  strcpy(sa.sun_path, stale.c_str());
  ASSERT_EQ(bind(s, (sockaddr *)&sa, sizeof sa), 0);
  // Closing a bound socket does not remove its file, so the path stays behind with nobody to
  // answer a connect.
  close(s);
  PlatCtl *c = plat_ctl_listen("stale", path, sizeof path, err, sizeof err);
  ASSERT_NE(c, nullptr) << err;
  EXPECT_EQ(std::string(path), stale);
  // The kernel queues a connection to a listening socket, so this succeeds though nothing calls
  // accept.
  const int conn = plat_ctl_connect(path);
  EXPECT_GE(conn, 0);
  plat_ctl_hangup(conn);
  // A plain file of that name is not ours to remove.
  close(open((run.dir + "/kzv/plain").c_str(), O_CREAT | O_WRONLY, 0600));
  EXPECT_EQ(plat_ctl_listen("plain", path, sizeof path, err, sizeof err), nullptr);
  EXPECT_NE(strstr(err, "is not a socket"), nullptr) << err;
  plat_ctl_close(a);
  plat_ctl_close(c);
  struct stat st;
  EXPECT_NE(lstat(stale.c_str(), &st), 0) << "closing removes the file";
}

TEST(PlatCtl, NamesThatAreNotOneComponent) {
  RunDir run("plat-ctl-names");
  char path[512], err[512];
  const std::string longer(200, 'n');
  for (const char *n : {"", ".", "..", "a/b", longer.c_str()}) {
    PlatCtl *c = plat_ctl_listen(n, path, sizeof path, err, sizeof err);
    EXPECT_EQ(c, nullptr) << n;
    // c is null when the name is refused as expected, so closing must accept null.
    plat_ctl_close(c);
  }
}

// A process of another user (uid 65534) that may still reach the socket (it keeps the right to
// pass folder permissions): the kernel's peer credentials give it away and it is hung up.
TEST(PlatCtl, SecondUserIsRefused) {
  if (getuid() != 0) GTEST_SKIP() << "a second user needs root; ClientOfAnotherUserIsRefused covers the check";
  RunDir run("plat-ctl-user");
  char path[512], err[512];
  PlatCtl *c = plat_ctl_listen("ep", path, sizeof path, err, sizeof err);
  ASSERT_NE(c, nullptr) << err;
  const pid_t pid = fork();
  if (pid == 0) {
    // Leaving uid 0 would normally clear the permitted capabilities too; this flag keeps them, so
    // that capset below can raise one of them again.
    prctl(PR_SET_KEEPCAPS, 1);
    // Groups change first, because the right to change them is lost once the user id is no longer
    // 0.
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
    __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct d[2] = {};
    d[0].permitted = d[0].effective = 1u << CAP_DAC_OVERRIDE;
    if (syscall(SYS_capset, &h, d) != 0) _exit(3);
    const int fd = plat_ctl_connect(path);
    if (fd < 0) _exit(4);
    char b;
    // End of stream (0) is the expected answer and means the server hung up; _exit ends the forked
    // copy without running the test program's own cleanup.
    _exit(plat_ctl_read(fd, &b, 1) == 0 ? 0 : 5);
  }
  u32 uid = 0;
  // A refused peer gives -2, unlike the -1 of a shut endpoint below, and its uid is filled in even
  // so.
  EXPECT_EQ(plat_ctl_accept(c, &uid), -2);
  EXPECT_EQ(uid, 65534u);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Our own user is let in.
  const int own = plat_ctl_connect(path);
  ASSERT_GE(own, 0);
  const int conn = plat_ctl_accept(c, &uid);
  EXPECT_GE(conn, 0);
  ASSERT_TRUE(plat_ctl_write(own, "hi", 2));
  char buf[4];
  EXPECT_EQ(plat_ctl_read(conn, buf, sizeof buf), 2);
  plat_ctl_hangup(own);
  EXPECT_EQ(plat_ctl_read(conn, buf, sizeof buf), 0);
  plat_ctl_hangup(conn);
  // Without this, the next accept would block, as no client is waiting.
  plat_ctl_shutdown(c);
  EXPECT_EQ(plat_ctl_accept(c, &uid), -1) << "a shut endpoint ends the wait";
  plat_ctl_close(c);
}

}  // namespace
