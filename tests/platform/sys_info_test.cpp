#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/platform.h"
#include "platform/posix/sys/posix_sys_int.h"
#include "tests/platform/sys_test_util.h"
#include "tests/support/child.h"

namespace fs = std::filesystem;

TEST(SysFonts, FirstInstalledFileOfTheLanguageWins) {
  std::string root = test_dir("fonts");
  auto add = [&](const std::string &rel) {
    fs::create_directories(fs::path(root + "/" + rel).parent_path());
    write_text(root + "/" + rel, "font");
  };
  // ja: the first two candidates are missing or a folder, the third exists.
  fs::create_directories(root + "/opentype/ipafont-gothic/ipag.ttf");
  add("truetype/droid/DroidSansFallbackFull.ttf");
  add("truetype/tlwg/Loma.ttf");
  add("truetype/tlwg/Garuda.ttf");
  add("opentype/noto/NotoSansCJK-Regular.ttc.bak");

  char out[512];
  ASSERT_EQ(plat_font_path_in(root.c_str(), "ja", out, sizeof out), 1);
  EXPECT_EQ(std::string(out), root + "/truetype/droid/DroidSansFallbackFull.ttf");
  ASSERT_EQ(plat_font_path_in(root.c_str(), "th", out, sizeof out), 1);
  EXPECT_EQ(std::string(out), root + "/truetype/tlwg/Loma.ttf");
  EXPECT_EQ(plat_font_path_in(root.c_str(), "zh-Hans", out, sizeof out), 1);
  EXPECT_EQ(plat_font_path_in(root.c_str(), "zh", out, sizeof out), 0);  // no such row
  EXPECT_EQ(plat_font_path_in(root.c_str(), "ko", out, 4), 0);          // does not fit
  EXPECT_EQ(plat_font_path_in((root + "/none").c_str(), "ja", out, sizeof out), 0);
}

TEST(SysLoad, ThermalZonesGiveTheHottestSaneReading) {
  std::string dir = test_dir("thermal");
  auto zone = [&](const char *name, const char *temp) {
    fs::create_directories(dir + "/" + name);
    if (temp) write_text(dir + "/" + name + "/temp", temp);
  };
  EXPECT_EQ(plat_thermal_max_c(dir.c_str()), -1.0f);
  zone("thermal_zone0", "45000\n");
  zone("thermal_zone1", "157000\n");  // a broken sensor, not heat
  zone("thermal_zone2", "warm\n");
  zone("thermal_zone3", nullptr);
  zone("cooling_device0", "99000\n");  // not a zone
  EXPECT_FLOAT_EQ(plat_thermal_max_c(dir.c_str()), 45.0f);
  zone("thermal_zone4", "-5500\n");
  zone("thermal_zone5", "71250\n");
  EXPECT_FLOAT_EQ(plat_thermal_max_c(dir.c_str()), 71.25f);
  EXPECT_EQ(plat_thermal_max_c((dir + "/missing").c_str()), -1.0f);
}

TEST(SysLoad, FirstSampleOnlyRecordsThenPercentagesFollow) {
  float total, proc, temp;
  plat_cpu_load(nullptr, &total, &proc, &temp);
  EXPECT_EQ(total, -1);
  EXPECT_EQ(proc, -1);
  EXPECT_EQ(temp, -1);

  PlatLoad *l = plat_load_open(nullptr);
  ASSERT_NE(l, nullptr);
  plat_cpu_load(l, &total, &proc, &temp);
  EXPECT_EQ(total, -1);
  EXPECT_EQ(proc, -1);
  EXPECT_TRUE(temp == -1 || temp < 150);
  // Work until the system's tick counters move (they count in 1/100 s steps).
  volatile u64 sink = 0;
  time_t give_up = time(nullptr) + 60;
  do {
    for (int i = 0; i < 1000000; i++) sink = sink + (u64)i;
    plat_cpu_load(l, &total, &proc, &temp);
  } while (total < 0 && time(nullptr) < give_up);
  EXPECT_GE(total, 0);
  EXPECT_LE(total, 100);
  EXPECT_GE(proc, 0);
  EXPECT_LE(proc, 100);

  float gpu, vram;
  plat_gpu_load(l, &gpu, &vram);
  EXPECT_EQ(gpu, -1);
  EXPECT_EQ(vram, -1);
  const u8 luid[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(plat_gpu_vram_mib(0x10de, 0x1234, luid), 0u);
  plat_load_close(l);
  plat_load_close(nullptr);
}

namespace {

// A thread that names itself, works until it has used the given processor time, and waits.
struct NamedWorker {
  NamedWorker(const char *name, i64 work_ns)
      : t([this, name, work_ns] {
          pthread_setname_np(pthread_self(), std::string(name).substr(0, 15).c_str());
          struct timespec ts;
          volatile u64 sink = 0;
          do {
            for (int i = 0; i < 100000; i++) sink = sink + (u64)i;
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
          } while (ts.tv_sec * 1000000000LL + ts.tv_nsec < work_ns);
          ready.store(true);
          while (!stop.load()) usleep(1000);
        }) {
    while (!ready.load()) usleep(1000);
  }
  ~NamedWorker() {
    stop.store(true);
    t.join();
  }
  std::atomic<bool> ready{false}, stop{false};
  std::thread t;
};

}  // namespace

TEST(SysLoad, ThreadTimeIsSummedByName) {
  EXPECT_EQ(plat_threads_cpu_ns_named("no thread has this"), -1);
  EXPECT_EQ(plat_threads_cpu_ns_named(std::string(64, 'x').c_str()), -1);
  NamedWorker a("cpu probe", 20000000), b("cpu probe", 20000000);
  NamedWorker c("a rather long thread name", 5000000);
  i64 both = plat_threads_cpu_ns_named("cpu probe");
  EXPECT_GE(both, 40000000);
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  EXPECT_LE(both, ts.tv_sec * 1000000000LL + ts.tv_nsec);
  EXPECT_GE(plat_threads_cpu_ns_named("a rather long thread name"), 5000000);
  EXPECT_EQ(plat_threads_cpu_ns_named("cpu prob"), -1);
}

namespace {

// Burns 2 ms of processor time, then waits to be stopped.
struct Burner {
  std::atomic<bool> ready{false}, stop{false};
  static void run(void *p) {
    Burner *b = static_cast<Burner *>(p);
    volatile u64 sink = 0;
    while (plat_self_cpu_ns() < 2000000)
      for (int i = 0; i < 10000; i++) sink = sink + (u64)i;
    b->ready.store(true);
    while (!b->stop.load()) usleep(1000);
  }
};

}  // namespace

// A thread made with a name is found by that same name, whatever the system kept of it: names
// are cut to 15 bytes at a character boundary.
TEST(SysLoad, ThreadTimeIsFoundByTheNameTheThreadWasGiven) {
  struct Case {
    const char *given, *asked;
    bool found;
  };
  const Case cases[] = {
      {"abcdefghijklmn\u20acx", "abcdefghijklmn\u20acx", true},  // 15th byte inside the euro sign
      {"abcdefghijklm\u20ac", "abcdefghijklm\u20ac", true},      // the euro sign ends on byte 16
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", true},
      {"abcdefghijklmno\u20ac", "abcdefghijklmno\u20ac", true},  // cut on a boundary
      {"short name", "short name", true},
      {"abcdefghijklmn\u20acx", "abcdefghijklm", false},         // a shorter name is another
      {"abcdefghijklmn\u20acx", "abcdefghijklmno", false},
  };
  for (const Case &c : cases) {
    Burner b;
    PlatThread *t = plat_thread_new(Burner::run, &b, c.given);
    ASSERT_NE(t, nullptr);
    while (!b.ready.load()) usleep(1000);
    i64 got = plat_threads_cpu_ns_named(c.asked);
    b.stop.store(true);
    plat_thread_join(t);
    if (c.found) {
      EXPECT_GE(got, 2000000) << c.given << " asked as " << c.asked;
    } else {
      EXPECT_EQ(got, -1) << c.given << " asked as " << c.asked;
    }
  }
}

TEST(SysMisc, TemporaryFolder) {
  EnvGuard env;
  char out[64];
  env.set("TMPDIR", "/var/tmp/kzv//");
  ASSERT_EQ(plat_temp_dir(out, sizeof out), 1);
  EXPECT_STREQ(out, "/var/tmp/kzv");
  env.set("TMPDIR", "/");
  ASSERT_EQ(plat_temp_dir(out, sizeof out), 1);
  EXPECT_STREQ(out, "/");
  env.set("TMPDIR", "");
  ASSERT_EQ(plat_temp_dir(out, sizeof out), 1);
  EXPECT_STREQ(out, "/tmp");
  env.set("TMPDIR", nullptr);
  ASSERT_EQ(plat_temp_dir(out, sizeof out), 1);
  EXPECT_STREQ(out, "/tmp");
  EXPECT_EQ(plat_temp_dir(out, 4), 0);
}

TEST(SysMisc, VersionAndRandomBytes) {
  char v[256];
  ASSERT_EQ(plat_os_version(v, sizeof v), 1);
  EXPECT_EQ(strncmp(v, "Linux ", 6), 0) << v;
  EXPECT_EQ(plat_os_version(v, 8), 0);

  u8 a[64] = {}, b[64] = {}, zero[64] = {};
  ASSERT_EQ(plat_random(a, sizeof a), 1);
  ASSERT_EQ(plat_random(b, sizeof b), 1);
  EXPECT_NE(memcmp(a, zero, sizeof a), 0);
  EXPECT_NE(memcmp(a, b, sizeof a), 0);
  EXPECT_EQ(plat_random(a, 0), 1);
}

TEST(SysLib, SymbolsOfASystemLibrary) {
  PlatLib *libc = plat_lib_open("libc.so.6");
  ASSERT_NE(libc, nullptr);
  auto pid = (pid_t(*)(void))plat_lib_sym(libc, "getpid");
  ASSERT_NE(pid, nullptr);
  EXPECT_EQ(pid(), getpid());
  EXPECT_EQ(plat_lib_sym(libc, "no_such_symbol_here"), nullptr);
  EXPECT_EQ(plat_lib_sym(nullptr, "getpid"), nullptr);
  EXPECT_EQ(plat_lib_open("libno-such-library.so.1"), nullptr);
  EXPECT_EQ(plat_lib_open(""), nullptr);
}

// In the process that the test below starts with a library search path of "." (the current
// folder), this runs before any test: it reports what a plain dlopen, plat_lib_open and a path
// with a slash load, and ends the process.
__attribute__((constructor)) void report_loads_as_child() {
  const char *name = getenv("KZV_TEST_LIB_NAME");
  if (!name) return;
  bool plain = dlopen(name, RTLD_NOW | RTLD_NOLOAD) != nullptr || dlopen(name, RTLD_NOW) != nullptr;
  printf("\nloads: dlopen=%d", plain);
  // The same name again, now that the plain loader has it: it must still not be picked up.
  printf(" plat=%d", plat_lib_open(name) != nullptr);
  printf(" path=%d\n", plat_lib_open((std::string("./") + name).c_str()) != nullptr);
  fflush(stdout);
  _exit(0);
}

TEST(SysLib, BareNameIsNeverTakenFromTheCurrentOrProgramFolder) {
  // A real library under a name that no system folder has, in the current folder and beside the
  // program.
  Dl_info info = {};
  ASSERT_NE(dladdr(dlsym(RTLD_DEFAULT, "cos"), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  std::string dir = test_dir("libs");
  const char *name = "libkzvprobe.so";
  fs::copy_file(info.dli_fname, dir + "/" + name);
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  std::string beside = fs::path(exe).parent_path().string() + "/" + name;
  fs::copy_file(info.dli_fname, beside, fs::copy_options::overwrite_existing);

  ChildResult r = run_in_child([&] {
    if (chdir(dir.c_str()) != 0) _exit(3);
    setenv("KZV_TEST_LIB_NAME", name, 1);
    setenv("LD_LIBRARY_PATH", ".", 1);
    execl(exe, exe, (char *)nullptr);
    _exit(4);
  });
  fs::remove(beside);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // The plain loader takes the file from the current folder; plat_lib_open does not.
  EXPECT_NE(r.output.find("loads: dlopen=1 plat=0 path=1"), std::string::npos) << r.output;
}
