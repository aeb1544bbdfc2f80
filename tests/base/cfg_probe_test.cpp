#include <unistd.h>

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

TEST(CfgProbe, PassesAndLeavesNoFile) {
  ChildResult r = run_in_child([] { _exit(probe_cfg()); });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("FAIL cfg:"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("probe-cfg: not run yet: "), std::string::npos);
  EXPECT_NE(r.output.find("probe-cfg: ok\n"), std::string::npos);
  EXPECT_FALSE(access((exe_dir() + "/cfg-probe.ini").c_str(), F_OK) == 0);
}

// On a handheld device, with the user's own settings in the file and the environment, the probe
// still checks the store alone: it sets them aside and puts them back afterwards.
TEST(CfgProbe, PassesWhateverTheUsersSettingsAndDeviceSay) {
  std::string dir = test_dir("CfgProbeHandheld");
  write_text(dir + "/kzv.ini", "device_profile = deck\nfullscreen = 1\nvk_present = fifo\n");
  write_text(dir + "/board_vendor", "Valve\n");
  write_text(dir + "/product_name", "Jupiter\n");
  ChildResult r = run_in_child([&] {
    const char *env[][2] = {{"KZV_DEVICE_PROFILE", "deck"}, {"SteamDeck", "1"},
                            {"KZV_FULLSCREEN", "1"},        {"KZV_VK_PRESENT", "immediate"},
                            {"KZV_SPLIT_DRAWS", "3"},       {"KZV_TRACE", "x"},
                            {"KZV_ROMFS_MODS", "/m"},       {"KZV_NO_SUCH_SETTING", "5"},
                            {"KZV_MOTION", "0"}};
    for (auto &e : env) setenv(e[0], e[1], 1);
    // As at start: the user's file read and the device decided from it and the DMI files.
    cfg_set_dmi_dir(dir.c_str());
    cfg_load((dir + "/kzv.ini").c_str());
    printf("before: %s\n", cfg_get("KZV_RESOLUTION"));
    int rc = probe_cfg();
    printf("after: %s %s %s\n", getenv("KZV_DEVICE_PROFILE"), getenv("SteamDeck"), getenv("KZV_MOTION"));
    fflush(stdout);
    _exit(rc);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("before: 720\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("FAIL cfg:"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("probe-cfg: ok\n"), std::string::npos);
  EXPECT_NE(r.output.find("after: deck 1 0\n"), std::string::npos) << r.output;
}

// The same through the program, with the handheld settings in the game folder's kzv.ini.
TEST(CfgProbe, TheProgramsProbePassesOnAHandheld) {
#if KZV_ASAN
  GTEST_SKIP() << "the program cannot reserve guest memory under AddressSanitizer";
#endif
  std::string dir = test_dir("CfgProbeProgram");
  write_text(dir + "/kzv.ini", "device_profile = deck\nfullscreen = 1\n");
  ChildResult r = run_kzv({"--probe-cfg"}, {"KZV_NO_LAUNCHER=1", "KZV_GAME_DIR=" + dir,
                                            "KZV_DEVICE_PROFILE=deck", "KZV_VK_PRESENT=fifo"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("FAIL cfg:"), std::string::npos) << r.output;
}

}  // namespace
