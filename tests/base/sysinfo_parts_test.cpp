/*
 * Checks the parts of the system report one by one: the folder cut from a path, the folder chosen
 * for logs, the processor's name and the graphics lines. Two of the table tests fill the output
 * with '#' first, so that leftover or misplaced bytes show. The log folder tests run in child
 * processes because they redirect standard error and reset the log and settings state. The
 * graphics test plugs a fake back end into a hook and removes it at the end.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/base/cfg_internal.h"
#include "core/base/host.h"
#include "core/base/log_internal.h"
#include "core/base/sysinfo.h"
#include "core/base/sysinfo_int.h"
#include "tests/base/cfg_test_util.h"

namespace {

// The result is the text before the last separator, slash or backslash. At the start of the path
// or right after a drive letter and colon the separator is kept, since without it the result would
// no longer name the root. The size includes the closing NUL: "/x" fits in 3 bytes and gives 0
// with 2.
TEST(SysinfoFolder, CutsTheLastComponentKeepingARootSeparator) {
  struct Case {
    const char *path;
    size_t cap;
    const char *folder;  // null: 0
  } cases[] = {
      {"/x/kzv.log", 64, "/x"},
      {"/x/y/kzv.log", 64, "/x/y"},
      {"/kzv.log", 64, "/"},
      {"C:\\kzv.log", 64, "C:\\"},
      {"d:/kzv.log", 64, "d:/"},
      {"C:\\games\\kzv\\logs\\kzv.log", 64, "C:\\games\\kzv\\logs"},
      {"logs\\kzv.log", 64, "logs"},
      {"1:\\kzv.log", 64, "1:"},  // no drive letter: an ordinary folder name
      {"kzv.log", 64, nullptr},
      {"C:kzv.log", 64, nullptr},
      {"", 64, nullptr},
      {"/x/kzv.log", 3, "/x"},  // exactly fits
      {"/x/kzv.log", 2, nullptr},
      {"/kzv.log", 1, nullptr},
      {"C:\\kzv.log", 3, nullptr},
      {"/x/kzv.log", 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.path) + " cap " + std::to_string(c.cap));
    char out[64];
    memset(out, '#', sizeof out);
    int ok = sysinfo_folder_of(c.path, out, c.cap);
    EXPECT_EQ(ok, c.folder ? 1 : 0);
    if (c.folder) EXPECT_STREQ(out, c.folder);
    if (c.cap < sizeof out) EXPECT_EQ(out[c.cap], '#');  // nothing past the buffer's end
  }
}

// Each step of the child prints one "name=result" line.
TEST(SysinfoFolder, LogFileThenStandardErrorThenTheGameFolder) {
  std::string dir = test_dir("sysinfo-log-folder");
  std::filesystem::create_directories(dir + "/err");
  std::string err = dir + "/err/stderr.txt";
  ChildResult r = run_in_child([&] {
    cfg_set_dmi_dir((dir + "/no-dmi").c_str());
    cfg_init_from((dir + "/kzv").c_str());
    log_test_reset();
    auto show = [](const char *name, size_t cap) {
      char out[4096];
      int ok = sysinfo_log_folder(out, cap);
      printf("%s=%s\n", name, ok ? out : "<0>");
      fflush(stdout);
    };
    // Standard error is a pipe and no log file is open: the game folder's logs.
    show("game", 4096);
    // The size counts the game folder, "/logs" and the closing NUL, so this much fits exactly and
    // one byte less gives 0.
    size_t need = strlen(cfg_game_dir()) + strlen("/logs") + 1;
    show("game_fits", need);
    show("game_short", need - 1);
    // Standard error goes to a file: its folder.
    int keep = dup(2);
    int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    show("stderr", 4096);
    // An open log file comes first (it opens only while standard error is no file).
    dup2(keep, 2);
    log_open(nullptr);
    // With standard error on the file again, both sources are available. A result of dir/err would
    // mean that the file had won over the log.
    dup2(fd, 2);
    show("log", 4096);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  for (const std::string &line : std::initializer_list<std::string>{
           "game=" + dir + "/logs\n", "game_fits=" + dir + "/logs\n", "game_short=<0>\n",
        "stderr=" + dir + "/err\n", "log=" + dir + "/logs\n"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
}

TEST(SysinfoFolder, NoLogAndNoGameFolderGivesNothing) {
  ChildResult r = run_in_child([] {
    cfg_init_from(nullptr);
    log_test_reset();
    // The buffer starts with text in it, so the empty brackets expected below prove that a failed
    // call clears it.
    char out[256] = "before";
    int ok = sysinfo_log_folder(out, sizeof out);
    printf("ok=%d out=[%s] game=[%s]\n", ok, out, cfg_game_dir());
  });
  EXPECT_NE(r.output.find("ok=0 out=[] game=[]\n"), std::string::npos) << r.output;
}

TEST(SysinfoCpu, BrandTextLosesItsBlanks) {
  struct Case {
    std::string raw;  // padded with NULs to 48 bytes
    size_t cap;
    const char *want;
  } cases[] = {
      {"      Acme(R) Widget(TM) CPU W-1234 v4 @ 2.60GHz", 64, "Acme(R) Widget(TM) CPU W-1234 v4 @ 2.60GHz"},
      {"Acme Sprinter 7 8-Core Processor               ", 64, "Acme Sprinter 7 8-Core Processor"},
      {" \t Name \t ", 64, "Name"},
      {"A\nB\x7f" "C\r", 64, "A B C"},  // control bytes would break the report's lines
      {"      ", 64, ""},
      {"", 64, ""},
      {std::string(48, 'x'), 64, nullptr},  // all 48 bytes, no NUL among them
      {"  Long name  ", 5, "Long"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.raw);
    // The array is exactly 48 bytes. The case of 48 letters leaves no NUL in it, so the function
    // has to stop at the size by itself.
    char raw[48] = {};
    memcpy(raw, c.raw.data(), c.raw.size() < 48 ? c.raw.size() : 48);
    char out[64];
    memset(out, '#', sizeof out);
    std::string want = c.want ? c.want : std::string(48, 'x');
    // The result is the length after trimming and cutting: with a size of 5, "  Long name  " gives
    // "Long", four characters and the NUL.
    EXPECT_EQ(sysinfo_brand_trim(raw, out, c.cap), want.size());
    EXPECT_EQ(std::string(out), want);
  }
  char out[4] = "abc";
  // With a size of 0 there is no room even for a NUL, so the buffer must stay as it was.
  EXPECT_EQ(sysinfo_brand_trim("x", out, 0), 0u);
  EXPECT_STREQ(out, "abc");
}

TEST(SysinfoCpu, ThisProcessorsNameIsTrimmed) {
  char name[64];
  size_t n = sysinfo_cpu_name(name, sizeof name);
  ASSERT_EQ(n, strlen(name));
  // An empty name is accepted, and then there is no first or last character to look at.
  if (n) {
    EXPECT_NE(name[0], ' ');
    EXPECT_NE(name[n - 1], ' ');
  }
  char small[8];
  // Eight bytes hold seven characters and the NUL, so a longer name is cut to its first seven.
  EXPECT_EQ(sysinfo_cpu_name(small, sizeof small), n < 7 ? n : 7);
  EXPECT_EQ(std::string(small), std::string(name).substr(0, 7));
}

// A stand-in graphics back end for the hook.
SysinfoGpu g_fake;
int g_fake_has;
// While g_fake_has is 0 this leaves the output untouched and returns 0, like a back end whose
// device does not exist yet.
int fake_gpu(SysinfoGpu *out) {
  if (g_fake_has) *out = g_fake;
  return g_fake_has;
}

TEST(SysinfoGpu, LinesComeFromTheBackEndOnceItsDeviceExists) {
  g_fake = {};
  snprintf(g_fake.name, sizeof g_fake.name, "Test GPU 9000");
  g_fake.vendor = 0x10de;
  g_fake.device = 0x2684;
  // Shifting by 30 multiplies by 1024 three times, so this is shown as 24.0 GB.
  g_fake.local_bytes = 24ull << 30;
  snprintf(g_fake.driver_name, sizeof g_fake.driver_name, "Test driver");
  snprintf(g_fake.driver_info, sizeof g_fake.driver_info, "565.77");
  g_fake.driver_version = 0x8d4b4000;
  // Vulkan packs the major version from bit 22, the minor from bit 12 and the patch into the low
  // 12 bits, so this reads as 1.3.280.
  g_fake.api_version = (1u << 22) | (3u << 12) | 280u;
  std::string device =
      "GPU: Test GPU 9000 (vendor 0x10de, device 0x2684), 24.0 GB device-local memory\n"
      "Driver: Test driver 565.77, driver version 0x8d4b4000, Vulkan 1.3.280\n";
  std::string none = "GPU: no Vulkan device yet\n";
  struct Case {
    SysinfoGpuFn fn;
    int has;
    std::string want;
  } cases[] = {{fake_gpu, 1, device}, {fake_gpu, 0, none}, {nullptr, 1, none}};
  for (const Case &c : cases) {
    sysinfo_set_gpu(c.fn);
    g_fake_has = c.has;
    char out[2048];
    sysinfo_gpu_lines(out, sizeof out);
    EXPECT_EQ(std::string(out), c.want);
    static char report[16384];
    sysinfo_text(report, sizeof report);
    // The full report must hold the same lines, directly before the settings heading.
    EXPECT_NE(std::string(report).find("\n" + c.want + "Settings with a value:\n"), std::string::npos)
        << report;
  }
  // Texts that the driver left without an end are cut at their field's end.
  memset(g_fake.name, 'n', sizeof g_fake.name);
  g_fake_has = 1;
  sysinfo_set_gpu(fake_gpu);
  char out[2048];
  sysinfo_gpu_lines(out, sizeof out);
  // The filled field has no NUL, so its last byte is given up and 255 letters remain.
  EXPECT_EQ(std::string(out).rfind("GPU: " + std::string(255, 'n') + " (vendor", 0), 0u) << out;
  // The hook outlives this test, so it is cleared to keep later reports from calling the fake.
  sysinfo_set_gpu(nullptr);
}

}  // namespace
