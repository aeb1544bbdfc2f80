// Save commit time for a save of N files of one size with one file changed per commit: the
// changed file is compared and copied, every unchanged file is hard-linked without being read, so
// the time should follow the changed bytes, not the size of the save.
//
// On a disk folder the time is mostly the commit's flushes to disk; with TMPDIR on a memory file
// system it shows the commit's own work. The CPU column counts every thread of the process.
//
// Each row runs in a profile folder of its own (the account identity included) and removes it
// afterwards, so the rows need nothing from the process and leave nothing to the rows after them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/host.h"
#include "cpu/hostfn.h"
#include "platform/plat_sys.h"
#include "sdk/fs/fs.h"
#include "sdk/fs/fs_int.h"
#include "sdk/ov/ov_account.h"
#include "sdk/ov/ov_int.h"

namespace {

u64 call(const char *sym, u64 a = 0, u64 b = 0, u64 c = 0, u64 d = 0, u64 e = 0) {
  alignas(64) static Cpu cpu;
  memset(&cpu, 0, sizeof cpu);
  cpu.x[0] = a;
  cpu.x[1] = b;
  cpu.x[2] = c;
  cpu.x[3] = d;
  cpu.x[4] = e;
  hostfn_override(sym)->fn(&cpu);
  return cpu.x[0];
}

u64 p(const void *v) { return (u64)(uintptr_t)v; }

void wait_idle() {
  plat_mutex_lock(&pend_lock);
  while (commit_pending.load()) plat_cond_wait(&pend_cv, &pend_lock);
  plat_mutex_unlock(&pend_lock);
}

bool write_whole(const std::string &path, const std::vector<u8> &bytes) {
  u64 h = 0;
  call("_ZN2vz2fs10CreateFileEPKcl", p(path.c_str()), bytes.size());
  if (call("_ZN2vz2fs8OpenFileEPNS0_10FileHandleEPKci", p(&h), p(path.c_str()), 2)) return false;
  u32 option = 0;
  u64 r = call("_ZN2vz2fs9WriteFileENS0_10FileHandleElPKvmRKNS0_11WriteOptionE", h, 0, p(bytes.data()),
               bytes.size(), p(&option));
  call("_ZN2vz2fs9CloseFileENS0_10FileHandleE", h);
  return r == 0;
}

u32 commit() {
  u32 r = (u32)call("_ZN2vz2fs6CommitEPKc", p("save"));
  wait_idle();
  return r;
}

// A profile folder for one row: the save store and the local account live there while the row
// runs; the destructor removes it and gives the process back the profile it had.
class RowProfile {
 public:
  RowProfile() {
    char tmp[1024];
    if (!plat_temp_dir(tmp, sizeof tmp)) return;
    dir_ = std::string(tmp) + "/kzv-bench-fs-commit-" + std::to_string(getpid());
    (void)remove_tree(dir_.c_str());  // a leftover of an interrupted run
    make_dirs(dir_.c_str());
    saved_ = rt_config()->profile;
    rt_config()->profile = dir_.c_str();
    account_forget();  // the id is read from this folder, not from whatever was loaded before
    fs_test_reset();
    fs_host_set_profile(dir_.c_str());
    ok_ = true;
  }
  ~RowProfile() {
    if (!ok_) return;
    fs_test_reset();
    account_forget();
    rt_config()->profile = saved_;
    (void)remove_tree(dir_.c_str());  // a leftover is removed by the next run
  }
  bool ok() const { return ok_; }

 private:
  std::string dir_;
  const char *saved_ = nullptr;
  bool ok_ = false;
};

void BM_CommitOneChanged(benchmark::State &state) {
  int files = (int)state.range(0);
  size_t size = (size_t)state.range(1);
  RowProfile profile;
  if (!profile.ok()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  u64 uid[2];
  account_uid(uid);
  if (call("_ZN2vz2fs13MountSaveDataEPKcRKNS_7account3UidE", p("save"), p(uid))) {
    state.SkipWithError("MountSaveData failed");
    return;
  }
  std::vector<u8> bytes(size);
  for (size_t i = 0; i < size; i++) bytes[i] = (u8)(i * 7);
  for (int i = 0; i < files; i++)
    if (!write_whole("save:/f" + std::to_string(i) + ".sav", bytes)) {
      state.SkipWithError("writing the save failed");
      return;
    }
  if (commit()) state.SkipWithError("the first commit failed");
  u8 gen = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bytes[0] = ++gen;
    bool ok = write_whole("save:/f0.sav", bytes);
    state.ResumeTiming();
    if (!ok || commit()) {
      state.SkipWithError("commit failed");
      break;
    }
  }
  state.SetBytesProcessed((i64)state.iterations() * (i64)size);
  state.counters["save_MiB"] = (double)files * (double)size / 1048576.0;
  call("_ZN2vz2fs7UnmountEPKc", p("save"));
}

BENCHMARK(BM_CommitOneChanged)
    ->ArgsProduct({{8, 64, 256}, {4 << 10, 256 << 10}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()  // the commit runs on a thread of its own
    ->UseRealTime();

}  // namespace
