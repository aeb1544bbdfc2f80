// Programming errors of the caller and a store that cannot be set up end the process.
#include <string>

#include "tests/sdk/fs/fs_game.h"
#include "tests/support/fatal_case.h"

namespace {

// Each case that uses this calls it inside its own lambda. The profile must be set before anything
// starts the storage, since setting it later is itself fatal, as a case below checks.
void fresh_profile() {
  fs_test_reset();
  fs_account_profile();
  fs_host_set_profile(test_dir("fs_fatal").c_str());
}

class FsFatal : public FatalCases {};
TEST_P(FsFatal, EndsWithItsMessage) { expect_fatal(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Fs, FsFatal,
    ::testing::Values(
        FatalCase{"UnmountOfAnUnknownMount",
                  [] {
                    fresh_profile();
                    fs_call(fsym::Unmount, "nomount");
                  },
                  "FATAL: fs: unmount of unknown mount nomount"},
        FatalCase{"CloseOfAFreeFileHandle",
                  [] {
                    fresh_profile();
                    // No file is open after fresh_profile, so this handle belongs to nothing. The
                    // expected text shows its make-up: base 0x200000000 plus 5.
                    fs_call(fsym::CloseFile, FS_FILE_HANDLE + 5);
                  },
                  "FATAL: fs: close of invalid file handle 0x200000005"},
        FatalCase{"CloseOfAFreeDirectoryHandle",
                  [] {
                    fresh_profile();
                    fs_call(fsym::CloseDirectory, FS_DIR_HANDLE + 1);
                  },
                  "FATAL: fs: close of invalid directory handle 0x300000001"},
        FatalCase{"ProfileAfterTheFirstStorageUse",
                  [] {
                    fresh_profile();
                    // Starting the storage counts as its first use, so no mount or file call is
                    // needed to make the next line fatal.
                    storage_init();
                    fs_host_set_profile("/tmp/elsewhere");
                  },
                  "FATAL: fs_host_set_profile after the first storage use"},
        FatalCase{"ProfilePathTooLong",
                  [] {
                    fs_test_reset();
                    // fresh_profile is left out because it would set a usable profile first; here
                    // the 1024-character path is the only one given.
                    fs_host_set_profile(std::string(1024, 'p').c_str());
                  },
                  "FATAL: fs: profile path"},
        FatalCase{"MountTableFull",
                  [] {
                    fresh_profile();
                    // The <= asks for one mount more than FS_MOUNTS. The names t0, t1 and so on
                    // must differ, because a name already in use returns FS_EXISTS and would not
                    // fill the table.
                    for (int i = 0; i <= FS_MOUNTS; i++)
                      fs_call(fsym::MountTemporaryStorage, ("t" + std::to_string(i)).c_str());
                  },
                  "FATAL: fs mount table full"}),
    fatal_case_name);

// Every override of this component is registered under the SDK's name.
TEST(FsOverrides, AllRegistered) {
  const char *names[] = {
      fsym::OpenFile, fsym::GetFileSize, fsym::CloseFile, fsym::GetEntryType, fsym::ReadFile, fsym::ReadFileOpt,
      fsym::ReadExact, fsym::WriteFile, fsym::SetFileSize, fsym::FlushFile, fsym::CreateFile, fsym::DeleteFile,
      fsym::RenameFile, fsym::CreateDirectory, fsym::DeleteRecursive, fsym::OpenDirectory, fsym::ReadDirectory,
      fsym::CloseDirectory, fsym::MountSaveData, fsym::MountSaveDataReadOnly, fsym::IsSaveDataExisting,
      fsym::MountTemporaryStorage, fsym::Unmount, fsym::Commit, fsym::CreateCacheStorage, fsym::DeleteCacheStorage,
      fsym::MountCacheStorage, fsym::OpenCacheStorageList, fsym::ReadCacheStorageList, fsym::CloseCacheStorageList,
      fsym::SetPriority,
  };
  // Pins the length of the list, so adding or dropping a name means changing this number too.
  static_assert(sizeof names / sizeof names[0] == 31);
  // The loop only looks each name up and runs no override, so it needs no profile or mounts.
  for (const char *n : names) EXPECT_NE(hostfn_override(n), nullptr) << n;
}

}  // namespace
