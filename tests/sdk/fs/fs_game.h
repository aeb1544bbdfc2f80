// Calls the file-system overrides as the game does (a Cpu with x0..x5 set, host memory for paths
// and buffers) in a temporary profile.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "core/base/host.h"
#include "cpu/hostfn.h"
#include "platform/plat_file.h"
#include "sdk/fs/fs.h"
#include "sdk/fs/fs_int.h"
#include "sdk/ov/ov_account.h"
#include "tests/support/child.h"

namespace fsym {
constexpr const char *OpenFile = "_ZN2vz2fs8OpenFileEPNS0_10FileHandleEPKci";
constexpr const char *GetFileSize = "_ZN2vz2fs11GetFileSizeEPlNS0_10FileHandleE";
constexpr const char *CloseFile = "_ZN2vz2fs9CloseFileENS0_10FileHandleE";
constexpr const char *GetEntryType = "_ZN2vz2fs12GetEntryTypeEPNS0_18DirectoryEntryTypeEPKc";
constexpr const char *ReadFile = "_ZN2vz2fs8ReadFileEPmNS0_10FileHandleElPvm";
constexpr const char *ReadFileOpt = "_ZN2vz2fs8ReadFileEPmNS0_10FileHandleElPvmRKNS0_10ReadOptionE";
constexpr const char *ReadExact = "_ZN2vz2fs8ReadFileENS0_10FileHandleElPvm";
constexpr const char *WriteFile = "_ZN2vz2fs9WriteFileENS0_10FileHandleElPKvmRKNS0_11WriteOptionE";
constexpr const char *SetFileSize = "_ZN2vz2fs11SetFileSizeENS0_10FileHandleEl";
constexpr const char *FlushFile = "_ZN2vz2fs9FlushFileENS0_10FileHandleE";
constexpr const char *CreateFile = "_ZN2vz2fs10CreateFileEPKcl";
constexpr const char *DeleteFile = "_ZN2vz2fs10DeleteFileEPKc";
constexpr const char *RenameFile = "_ZN2vz2fs10RenameFileEPKcS2_";
constexpr const char *CreateDirectory = "_ZN2vz2fs15CreateDirectoryEPKc";
constexpr const char *DeleteRecursive = "_ZN2vz2fs26DeleteDirectoryRecursivelyEPKc";
constexpr const char *OpenDirectory = "_ZN2vz2fs13OpenDirectoryEPNS0_15DirectoryHandleEPKci";
constexpr const char *ReadDirectory = "_ZN2vz2fs13ReadDirectoryEPlPNS0_14DirectoryEntryENS0_15DirectoryHandleEl";
constexpr const char *CloseDirectory = "_ZN2vz2fs14CloseDirectoryENS0_15DirectoryHandleE";
constexpr const char *MountSaveData = "_ZN2vz2fs13MountSaveDataEPKcRKNS_7account3UidE";
constexpr const char *MountSaveDataReadOnly = "_ZN2vz2fs21MountSaveDataReadOnlyEPKcNS_13ApplicationIdERKNS_7account3UidE";
constexpr const char *IsSaveDataExisting = "_ZN2vz2fs18IsSaveDataExistingENS_13ApplicationIdERKNS_7account3UidE";
constexpr const char *MountTemporaryStorage = "_ZN2vz2fs21MountTemporaryStorageEPKc";
constexpr const char *Unmount = "_ZN2vz2fs7UnmountEPKc";
constexpr const char *Commit = "_ZN2vz2fs6CommitEPKc";
constexpr const char *CreateCacheStorage = "_ZN2vz2fs18CreateCacheStorageEill";
constexpr const char *DeleteCacheStorage = "_ZN2vz2fs18DeleteCacheStorageEi";
constexpr const char *MountCacheStorage = "_ZN2vz2fs17MountCacheStorageEPKci";
constexpr const char *OpenCacheStorageList = "_ZN2vz2fs20OpenCacheStorageListEPNS0_22CacheStorageListHandleE";
constexpr const char *ReadCacheStorageList =
    "_ZN2vz2fs20ReadCacheStorageListEPiPNS0_16CacheStorageInfoENS0_22CacheStorageListHandleEi";
constexpr const char *CloseCacheStorageList = "_ZN2vz2fs21CloseCacheStorageListENS0_22CacheStorageListHandleE";
constexpr const char *SetPriority = "_ZN2vz2fs26SetPriorityOnCurrentThreadENS0_8PriorityE";
}  // namespace fsym

struct SdkDirEntry {
  char name[769];
  u8 pad0[3];
  int8_t type;
  u8 pad1[3];
  i64 size;
};

inline u64 fs_arg(const void *p) { return (u64)(uintptr_t)p; }
template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
inline u64 fs_arg(T v) {
  return (u64)v;
}

// Calls an override by its mangled name with up to six arguments; returns x0.
template <typename... A>
u64 fs_call(const char *sym, A... a) {
  const RtHostEntry *e = hostfn_override(sym);
  if (!e) {
    ADD_FAILURE() << "no override " << sym;
    return ~0ull;
  }
  alignas(64) static thread_local Cpu cpu;
  memset(&cpu, 0, sizeof cpu);
  const u64 args[] = {fs_arg(a)..., 0};
  for (size_t i = 0; i < sizeof...(A); i++) cpu.x[i] = args[i];
  e->fn(&cpu);
  return cpu.x[0];
}

// Waits until no commit runs.
inline void fs_wait_idle() {
  plat_mutex_lock(&pend_lock);
  while (commit_pending.load()) plat_cond_wait(&pend_cv, &pend_lock);
  plat_mutex_unlock(&pend_lock);
}

// The local account lives in the player's profile folder (rt_config()->profile), which a test
// process has none of: one folder for the whole process, since the id is loaded once.
inline void fs_account_profile() {
  static const std::string dir = test_dir("fs_account");
  if (!rt_config()->profile) rt_config()->profile = dir.c_str();
}

// A fresh profile folder per test, storage not started yet.
class FsGameTest : public testing::Test {
 protected:
  void SetUp() override {
    fs_test_reset();
    const testing::TestInfo *t = testing::UnitTest::GetInstance()->current_test_info();
    dir = test_dir(std::string("fs_") + t->test_suite_name() + "_" + t->name());
    fs_host_set_profile(dir.c_str());
    fs_account_profile();
    account_uid(uid);
    other[0] = uid[0] ^ 1;
    other[1] = uid[1];
  }
  void TearDown() override {
    fs_wait_idle();
    fs_test_reset();
  }

  u32 mount_save(const char *name = "save") { return (u32)fs_call(fsym::MountSaveData, name, uid); }
  // Commit("save") and the wait for the commit thread.
  u32 commit(const char *name = "save") {
    u32 r = (u32)fs_call(fsym::Commit, name);
    fs_wait_idle();
    return r;
  }
  // The game's way to store a whole file: create (an existing file is fine), open for writing and
  // appending, write, resize, close.
  u32 put(const std::string &path, const std::string &bytes) {
    u32 r = (u32)fs_call(fsym::CreateFile, path.c_str(), 0);
    if (r && r != FS_EXISTS) return r;
    u64 h = 0;
    if ((r = (u32)fs_call(fsym::OpenFile, &h, path.c_str(), 6))) return r;
    u32 option = 0;
    r = (u32)fs_call(fsym::SetFileSize, h, 0);
    if (!r) r = (u32)fs_call(fsym::WriteFile, h, 0, bytes.data(), bytes.size(), &option);
    fs_call(fsym::CloseFile, h);
    return r;
  }
  // The whole file as the game reads it; "<missing>" when it cannot be opened.
  std::string get(const std::string &path) {
    u64 h = 0;
    if (fs_call(fsym::OpenFile, &h, path.c_str(), 1)) return "<missing>";
    i64 size = 0;
    EXPECT_EQ(fs_call(fsym::GetFileSize, &size, h), 0u);
    std::string s((size_t)size, '\0');
    u64 got = 0;
    EXPECT_EQ(fs_call(fsym::ReadFile, &got, h, 0, s.data(), s.size()), 0u);
    fs_call(fsym::CloseFile, h);
    s.resize((size_t)got);
    return s;
  }
  // A file of the committed save on the host; "<missing>" when absent.
  std::string committed(const std::string &name) { return host_read(std::string(save_root) + "/" + name); }
  static std::string host_read(const std::string &path) {
    if (plat_fs_kind(path.c_str()) != PLAT_FS_FILE) return "<missing>";
    u64 n = 0;
    char *p = plat_file_read(path.c_str(), &n);
    std::string s = p ? std::string(p, (size_t)n) : std::string();
    free(p);
    return s;
  }
  static bool host_exists(const std::string &path) { return plat_fs_kind(path.c_str()) != PLAT_FS_MISSING; }
  // Names of the ready folders waiting in save-tx.
  static std::vector<std::string> ready_folders() {
    Listing l{};
    std::vector<std::string> out;
    if (listing_host(tx_root, &l) == PLAT_FS_OK)
      for (int i = 0; i < l.n; i++)
        if (strncmp(l.e[i].name, "ready-", 6) == 0) out.push_back(l.e[i].name);
    listing_free(&l);
    return out;
  }
  static std::vector<std::string> backups() {
    static char names[64][48];
    int n = backup_names(names);
    return std::vector<std::string>(names, names + n);
  }

  std::string dir;
  u64 uid[2] = {}, other[2] = {};
};
