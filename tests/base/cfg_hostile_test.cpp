// Hostile settings files, as the program meets them at start: read where the entry reads them,
// one change saved, and every other byte of the file (and what kind of file it is) left as it
// was, or the file refused with a message that names it and the cause.
#include <linux/capability.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/base/cfg_internal.h"
#include "tests/base/cfg_test_util.h"

namespace {

using Hostile = CfgTest;
namespace fs = std::filesystem;

std::string show(const char *v) { return v ? v : "<null>"; }

// Takes from this thread the superuser's right to read and write whatever it likes, so that a
// file without permissions is unreadable to it as to anyone else. False when it is still readable.
bool drop_file_override(const std::string &probe) {
  __user_cap_header_struct hdr = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &hdr, data) == 0) {
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) data[0].effective &= ~(1u << cap);
    syscall(SYS_capset, &hdr, data);
  }
  FILE *f = fopen(probe.c_str(), "rb");
  if (f) fclose(f);
  return !f;
}

int mode_of(const std::string &p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
}

// Names of temporary files left in a folder.
std::string tmp_files(const std::string &dir) {
  std::string names;
  for (const auto &e : fs::directory_iterator(dir))
    if (e.path().extension() == ".tmp") names += e.path().filename().string() + " ";
  return names;
}

std::string many_keys() {
  std::string text;
  for (int i = 0; i < 600; i++) text += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  return text + "gpu = opengl\nvolume = 10\n";
}

struct Row {
  const char *name;
  // Makes the settings file at path (the folder exists).
  std::function<void(const std::string &path)> make;
  const char *values;  // MOTION, GPU and RUMBLE_STRENGTH after start
  const char *cause;   // why it is not used, or null when it is read
  // Checks the file after one change (VOLUME = 77) was saved, or refused.
  std::function<void(const std::string &path)> after;
  bool unreadable = false;
};

const Row ROWS[] = {
    {"CR-only line ends",
     [](const std::string &p) { write_text(p, "volume = 10\rmotion = 0\r[input]\rrumble_strength = 90\r"); },
     "MOTION=0 GPU=<null> RUMBLE_STRENGTH=90", nullptr,
     [](const std::string &p) {
       EXPECT_EQ(read_text(p), "volume = 77\rmotion = 0\r[input]\rrumble_strength = 90\r");
     }},
    {"600 unknown keys before a known one",
     [](const std::string &p) { write_text(p, many_keys()); },
     "MOTION=<null> GPU=opengl RUMBLE_STRENGTH=<null>", nullptr,
     [](const std::string &p) {
       std::string want = many_keys();
       want.replace(want.find("volume = 10"), 11, "volume = 77");
       EXPECT_EQ(read_text(p), want);
     }},
    {"a pipe",
     [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
     "MOTION=<null> GPU=<null> RUMBLE_STRENGTH=<null>", "it is a pipe, not a regular file",
     [](const std::string &p) {
       struct stat st;
       ASSERT_EQ(lstat(p.c_str(), &st), 0);
       EXPECT_TRUE(S_ISFIFO(st.st_mode));
     }},
    {"a folder",
     [](const std::string &p) {
       fs::create_directories(p);
       write_text(p + "/inside", "motion = 0\n");
     },
     "MOTION=<null> GPU=<null> RUMBLE_STRENGTH=<null>", "it is a folder",
     [](const std::string &p) {
       EXPECT_TRUE(fs::is_directory(p));
       EXPECT_EQ(read_text(p + "/inside"), "motion = 0\n");
     }},
    {"a file nobody may read",
     [](const std::string &p) {
       write_text(p, "volume = 10\nmotion = 0\n");
       chmod(p.c_str(), 0);
     },
     "MOTION=<null> GPU=<null> RUMBLE_STRENGTH=<null>", "permission denied",
     [](const std::string &p) {
       EXPECT_EQ(mode_of(p), 0);
       EXPECT_EQ(read_text(p), "volume = 10\nmotion = 0\n");
     },
     true},
    {"1 GiB",
     [](const std::string &p) {
       write_text(p, "motion = 0\n");
       ASSERT_EQ(truncate(p.c_str(), 1ll << 30), 0);  // sparse: no disk space
     },
     "MOTION=<null> GPU=<null> RUMBLE_STRENGTH=<null>", "it is 1 GiB or larger",
     [](const std::string &p) {
       EXPECT_EQ(fs::file_size(p), 1ull << 30);
       char head[12] = {};
       FILE *f = fopen(p.c_str(), "rb");
       ASSERT_TRUE(f);
       EXPECT_EQ(fread(head, 1, 11, f), 11u);
       fclose(f);
       EXPECT_STREQ(head, "motion = 0\n");
     }},
    {"a link to a file in another folder",
     [](const std::string &p) {
       std::string real = p + ".d/real";
       fs::create_directories(real);
       write_text(real + "/settings.ini", "volume = 10\nmotion = 0\n");
       chmod((real + "/settings.ini").c_str(), 0640);
       ASSERT_EQ(symlink("kzv.ini.d/real/settings.ini", p.c_str()), 0);
     },
     "MOTION=0 GPU=<null> RUMBLE_STRENGTH=<null>", nullptr,
     [](const std::string &p) {
       std::string target = p + ".d/real/settings.ini";
       EXPECT_EQ(fs::read_symlink(p), "kzv.ini.d/real/settings.ini");
       EXPECT_EQ(read_text(target), "volume = 77\nmotion = 0\n");
       EXPECT_EQ(mode_of(target), 0640);
       EXPECT_EQ(tmp_files(p + ".d/real"), "");
     }},
    {"a loop of links",
     [](const std::string &p) {
       ASSERT_EQ(symlink("kzv.ini.2", p.c_str()), 0);
       ASSERT_EQ(symlink("kzv.ini", (p + ".2").c_str()), 0);
     },
     "MOTION=<null> GPU=<null> RUMBLE_STRENGTH=<null>", "it cannot be opened",
     [](const std::string &p) {
       EXPECT_EQ(fs::read_symlink(p), "kzv.ini.2");
       EXPECT_EQ(fs::read_symlink(p + ".2"), "kzv.ini");
     }},
    {"a private file",
     [](const std::string &p) {
       write_text(p, "# mine\nvolume = 10\nmotion = 1\n");
       chmod(p.c_str(), 0600);
     },
     "MOTION=1 GPU=<null> RUMBLE_STRENGTH=<null>", nullptr,
     [](const std::string &p) {
       EXPECT_EQ(mode_of(p), 0600);
       EXPECT_EQ(read_text(p), "# mine\nvolume = 77\nmotion = 1\n");
     }},
};

// Each file beside the executable and as a game folder's own settings file.
TEST_F(Hostile, SettingsFilesAreReadChangedAndSavedOrRefusedByName) {
  for (bool game : {false, true}) {
    for (const Row &row : ROWS) {
      SCOPED_TRACE(std::string(row.name) + (game ? " in the game folder" : " beside the executable"));
      std::string base = path(game ? "g" : "x");
      fs::remove_all(base);
      std::string folder = game ? base + "/game" : base;
      fs::create_directories(folder);
      if (game) write_text(base + "/kzv.ini", "game_dir = game\n");
      std::string ini = folder + "/kzv.ini";
      row.make(ini);
      if (::testing::Test::HasFatalFailure()) return;
      ChildResult r = run_in_child([&] {
        if (row.unreadable && !drop_file_override(ini)) {
          printf("still readable\n");
          return;
        }
        cfg_init_from((base + "/kzv").c_str());
        printf("%s %s %s\n", ("MOTION=" + show(cfg_get("KZV_MOTION"))).c_str(),
               ("GPU=" + show(cfg_get("KZV_GPU"))).c_str(),
               ("RUMBLE_STRENGTH=" + show(cfg_get("KZV_RUMBLE_STRENGTH"))).c_str());
        cfg_set("KZV_VOLUME", "77");
        printf("save=%d\n", cfg_save());
      });
      if (r.output.find("still readable") != std::string::npos) {
        printf("skipped the unreadable row: this process may read any file\n");
        continue;
      }
      EXPECT_EQ(r.exit_code, 0) << r.output;
      EXPECT_NE(r.output.find(std::string(row.values) + "\n"), std::string::npos) << r.output;
      EXPECT_EQ(r.output.find("no settings file"), std::string::npos) << r.output;
      if (row.cause) {
        EXPECT_NE(r.output.find("cfg: settings file " + ini + " not used: " + row.cause),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("save=0\n"), std::string::npos) << r.output;
        // Nothing is written where the old text could not be read first.
        if (std::string(row.name) == "a loop of links")
          EXPECT_NE(r.output.find("cfg: cannot write " + ini + ": its symbolic links cannot be followed"),
                    std::string::npos)
              << r.output;
        else
          EXPECT_NE(r.output.find("cfg: cannot read " + ini + ", nothing written: " + row.cause),
                    std::string::npos)
              << r.output;
      } else {
        EXPECT_NE(r.output.find("save=1\n"), std::string::npos) << r.output;
      }
      row.after(ini);
      EXPECT_EQ(tmp_files(folder), "");
    }
  }
}

// A kzv.ini of 600 unknown keys with a bad back end after them: the program sees the bad value.
TEST_F(Hostile, ABadValueAfterManyUnknownKeysStopsTheProgram) {
#if KZV_ASAN
  GTEST_SKIP() << "the program cannot reserve guest memory under AddressSanitizer";
#endif
  write_text(path("kzv.ini"), many_keys());
  ChildResult r = run_kzv({"--probe-cfg"}, {"KZV_NO_LAUNCHER=1", "KZV_GAME_DIR=" + dir, "KZV_GPU"});
  EXPECT_EQ(r.exit_code, 2) << r.output;
  EXPECT_NE(r.output.find("KZV_GPU must be null or vulkan, not 'opengl'"), std::string::npos) << r.output;
}

// A save that was cut short leaves its temporary file; the next start removes it (beside the
// file, and beside a link's target where saves write), and leaves those of live processes.
TEST_F(Hostile, StaleTemporaryFilesAreRemovedAtStart) {
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  waitpid(dead, nullptr, 0);
  fs::create_directories(path("real"));
  write_text(path("real/settings.ini"), "volume = 10\n");
  ASSERT_EQ(symlink("real/settings.ini", path("kzv.ini").c_str()), 0);
  std::string stale = path("kzv.ini.") + std::to_string(dead) + ".7.tmp";
  std::string stale_target = path("real/settings.ini.") + std::to_string(dead) + ".7.tmp";
  std::string live = path("kzv.ini.") + std::to_string(getpid()) + ".7.tmp";
  std::string other = path("other.ini.") + std::to_string(dead) + ".7.tmp";
  for (const std::string &p : {stale, stale_target, live, other}) write_text(p, "volume = 1\n");
  ChildResult r = run_in_child([&] { cfg_init_from((dir + "/kzv").c_str()); });
  EXPECT_NE(r.output.find("cfg: removed 2 stale temporary files of " + path("kzv.ini")),
            std::string::npos)
      << r.output;
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(stale_target));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(other));
}

}  // namespace
