#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/base/cfg_test_util.h"

int probe_cfg(void);

namespace {

// The probe writes beside the executable, here the test binary.
std::string exe_dir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string p(buf, n > 0 ? (size_t)n : 0);
  return p.substr(0, p.rfind('/'));
}

// The probe writes its file beside the executable, so its runs here follow one another.
struct ProbeRun {
  const char *name;
  std::function<void(const std::string &dir)> prepare;  // in the child, before the probe
  const char *before;  // the handheld default of RESOLUTION before the probe, null: unchecked
  const char *after;   // KZV_DEVICE_PROFILE, SteamDeck and KZV_MOTION after it
};

// On a handheld device, with the user's own settings in the file and the environment, the probe
// still checks the store alone: it sets them aside and puts them back afterwards.
void handheld(const std::string &dir) {
  write_text(dir + "/kzv.ini", "device_profile = deck\nfullscreen = 1\nvk_present = fifo\n");
  write_text(dir + "/board_vendor", "Valve\n");
  write_text(dir + "/product_name", "Jupiter\n");
  const char *env[][2] = {{"KZV_DEVICE_PROFILE", "deck"}, {"SteamDeck", "1"},
                          {"KZV_FULLSCREEN", "1"},        {"KZV_VK_PRESENT", "immediate"},
                          {"KZV_SPLIT_DRAWS", "3"},       {"KZV_TRACE", "x"},
                          {"KZV_ROMFS_MODS", "/m"},       {"KZV_NO_SUCH_SETTING", "5"},
                          {"KZV_MOTION", "0"}};
  for (auto &e : env) setenv(e[0], e[1], 1);
  // As at start: the user's file read and the device decided from it and the DMI files.
  cfg_set_dmi_dir(dir.c_str());
  cfg_load((dir + "/kzv.ini").c_str());
}

const ProbeRun RUNS[] = {
    {"plain", [](const std::string &) {}, nullptr, "- - -"},
    {"handheld", handheld, "720", "deck 1 0"},
};

TEST(CfgProbe, PassesAndLeavesNoFile) {
  for (const ProbeRun &run : RUNS) {
    SCOPED_TRACE(run.name);
    std::string dir = test_dir(std::string("CfgProbe.") + run.name);
    ChildResult r = run_in_child([&] {
      unsetenv("KZV_DEVICE_PROFILE");
      unsetenv("SteamDeck");
      unsetenv("KZV_MOTION");
      run.prepare(dir);
      auto show = [](const char *v) { return v ? v : "-"; };
      printf("before: %s\n", show(cfg_get("KZV_RESOLUTION")));
      int rc = probe_cfg();
      printf("after: %s %s %s\n", show(getenv("KZV_DEVICE_PROFILE")), show(getenv("SteamDeck")),
             show(getenv("KZV_MOTION")));
      fflush(stdout);
      _exit(rc);
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.find("FAIL cfg:"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("not run yet"), std::string::npos) << "every group runs";
    EXPECT_NE(r.output.find("probe-cfg: ok\n"), std::string::npos);
    EXPECT_FALSE(access((exe_dir() + "/cfg-probe.ini").c_str(), F_OK) == 0);
    if (run.before)
      EXPECT_NE(r.output.find(std::string("before: ") + run.before + "\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(std::string("after: ") + run.after + "\n"), std::string::npos) << r.output;
  }
}

// The program's own probe on a handheld, with the handheld settings in the game folder's kzv.ini.
// It runs from a link of the program in a folder of its own, where it writes its file.
TEST(CfgProbe, TheProgramsProbePassesOnAHandheld) {
#if KZV_ASAN
  GTEST_SKIP() << "the program cannot reserve guest memory under AddressSanitizer";
#endif
  std::string dir = test_dir("CfgProbeProgram");
  write_text(dir + "/kzv.ini", "device_profile = deck\nfullscreen = 1\n");
  std::string exe = dir + "/kzv";
  std::error_code ec;
  std::filesystem::create_hard_link(KZV_EXE, exe, ec);
  if (ec) std::filesystem::copy_file(KZV_EXE, exe, ec);
  ASSERT_FALSE(ec) << ec.message();
  ChildResult r = run_in_child([&] {
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    setenv("KZV_NO_LAUNCHER", "1", 1);
    setenv("KZV_GAME_DIR", dir.c_str(), 1);
    setenv("KZV_DEVICE_PROFILE", "deck", 1);
    setenv("KZV_VK_PRESENT", "fifo", 1);
    execl(exe.c_str(), exe.c_str(), "--probe-cfg", (char *)nullptr);
    _exit(127);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("FAIL cfg:"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("cfg: device profile Steam Deck"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(dir + "/cfg-probe.ini"));
}

}  // namespace
