// The file-system overrides as the game calls them: paths, result codes, files, directories and
// cache storages.
#include <climits>
#include <string>
#include <vector>

#include "tests/sdk/fs/fs_game.h"

namespace {

// Gives each test a writable save under "save:" and a temporary storage under "temp:", both empty.
// Two mounts let the tests check calls that cross from one to the other.
class FsHost : public FsGameTest {
 protected:
  // The base SetUp must run first: it sets the profile folder and loads uid, which mount_save
  // passes on.
  void SetUp() override {
    FsGameTest::SetUp();
    ASSERT_EQ(mount_save(), 0u);
    ASSERT_EQ(fs_call(fsym::MountTemporaryStorage, "temp"), 0u);
  }
  // For opens that must succeed. A failure is recorded without stopping the test, and the handle
  // returned is then normally still 0.
  u64 open(const char *path, int mode) {
    u64 h = 0;
    EXPECT_EQ(fs_call(fsym::OpenFile, &h, path, mode), 0u) << path;
    return h;
  }
};

// CreateFile serves as the probe: a path that passes the rules creates an empty file, and the
// others must fail with the listed code. "sav" and "savex" sit next to the real mount "save" to
// show that the mount name has to match in full, not by prefix.
TEST_F(FsHost, PathRules) {
  struct Case {
    const char *path;
    u32 want;
  } cases[] = {
      {"save:/a//b", FS_BAD_PATH},  {"save:/a/./b", FS_BAD_PATH}, {"save:/a/b.", FS_BAD_PATH},
      {"save:/a|b", FS_BAD_PATH},   {"save:a", FS_BAD_PATH},      {"save:/../x", FS_BAD_PATH},
      {"save:/a\\b", FS_BAD_PATH},  {"save:/a:b", FS_BAD_PATH},   {"save:/a.", FS_BAD_PATH},
      {"save:/a ", FS_BAD_PATH},    {"save:/a\tb", FS_BAD_PATH},  {"save:/a*b", FS_BAD_PATH},
      {"save:/a?b", FS_BAD_PATH},   {"save:/a\"b", FS_BAD_PATH},  {"save:/a<b>", FS_BAD_PATH},
      {"save", FS_BAD_PATH},        {"nomount:/x", FS_NOT_FOUND}, {"sav:/x", FS_NOT_FOUND},
      {"savex:/x", FS_NOT_FOUND},   {"save:/ok.bin", FS_OK},      {"save:/\xc3\xa9t\xc3\xa9", FS_OK},
      {"save:/.hidden", FS_OK},     {"temp:/t.bin", FS_OK},
  };
  for (const Case &c : cases) EXPECT_EQ(fs_call(fsym::CreateFile, c.path, 0), c.want) << c.path;
  // The name uses only legal characters, so its length is the one thing that can be refused.
  std::string too_long = "save:/" + std::string(1100, 'x');
  EXPECT_EQ(fs_call(fsym::CreateFile, too_long.c_str(), 0), FS_BAD_PATH);

  char a[FS_PATH], b[FS_PATH], root[FS_PATH];
  int kind = 0;
  // No folder "a" exists here, so the translation works on the text of the path alone. The
  // trailing slash is dropped, which makes both spellings give the same host path.
  ASSERT_EQ(host_path_kind("save:/a/b/", a, &kind), 0u);
  ASSERT_EQ(host_path_kind("save:/a/b", b, nullptr), 0u);
  EXPECT_STREQ(a, b);
  EXPECT_EQ(kind, M_SAVE);
  // The root of a writable save is the working folder, not the committed save in save_root;
  // changes reach the latter through a commit.
  ASSERT_EQ(host_path_kind("save:/", root, nullptr), 0u);
  EXPECT_STREQ(root, work_root);
}

// Mount names are limited to 31 characters: the 32-character name ending in x is refused and the
// same name without it is accepted. A name in use gives FS_EXISTS whichever kind of storage holds
// it, as "save" shows when asked for as temporary storage.
TEST_F(FsHost, MountNamesAndUsers) {
  struct Case {
    const char *name;
    u32 want;
  } cases[] = {
      {"", FS_INVALID}, {"a:b", FS_INVALID}, {"a/b", FS_INVALID}, {"0123456789012345678901234567890x", FS_INVALID},
      {"temp", FS_EXISTS}, {"save", FS_EXISTS}, {"0123456789012345678901234567890", FS_OK},
  };
  for (const Case &c : cases) EXPECT_EQ(fs_call(fsym::MountTemporaryStorage, c.name), c.want) << c.name;
  EXPECT_EQ(fs_call(fsym::MountTemporaryStorage, nullptr), FS_INVALID);
  // The id in other differs from the account's in a single bit, so a match on part of the id would
  // show up here. A null id is refused with the same code.
  EXPECT_EQ(fs_call(fsym::MountSaveData, "save2", other), FS_NO_STORAGE);
  EXPECT_EQ(fs_call(fsym::MountSaveData, "save2", nullptr), FS_NO_STORAGE);
  // This call answers with 1 or 0 in x0, not with a result code, so 0 means that no save exists.
  EXPECT_EQ(fs_call(fsym::IsSaveDataExisting, FS_APP_ID, uid), 1u);
  EXPECT_EQ(fs_call(fsym::IsSaveDataExisting, FS_APP_ID + 0x1000, uid), 0u);
  EXPECT_EQ(fs_call(fsym::IsSaveDataExisting, FS_APP_ID, other), 0u);
  EXPECT_EQ(fs_call(fsym::MountSaveDataReadOnly, "ro", FS_APP_ID + 0x1000, uid), FS_NO_STORAGE);
  EXPECT_EQ(fs_call(fsym::MountSaveDataReadOnly, "ro", FS_APP_ID, other), FS_NO_STORAGE);
  ASSERT_EQ(fs_call(fsym::MountSaveDataReadOnly, "ro", FS_APP_ID, uid), 0u);
  u64 h = 0;
  EXPECT_EQ(fs_call(fsym::CreateFile, "ro:/x", 0), FS_READ_ONLY);
  EXPECT_EQ(fs_call(fsym::CreateDirectory, "ro:/d"), FS_READ_ONLY);
  // The file is planted straight into the committed save on the host, since the read-only mount
  // cannot create it. That get finds it below shows that "ro:" reads save_root, while "save:"
  // works in work_root.
  ASSERT_EQ(plat_file_write((std::string(save_root) + "/c.sav").c_str(), "c", 1), 1);
  EXPECT_EQ(fs_call(fsym::OpenFile, &h, "ro:/c.sav", 2), FS_READ_ONLY);
  EXPECT_EQ(fs_call(fsym::DeleteFile, "ro:/c.sav"), FS_READ_ONLY);
  EXPECT_EQ(get("ro:/c.sav"), "c");
}

TEST_F(FsHost, FileResultCodes) {
  ASSERT_EQ(fs_call(fsym::CreateFile, "save:/f.bin", 64), 0u);
  ASSERT_EQ(fs_call(fsym::CreateDirectory, "save:/d"), 0u);
  u64 h = 0;
  // The mode is a set of bits: 1 reads, 2 writes, 4 lets a write grow the file. It must ask for
  // reading or writing, so 0 and 4 alone are invalid, as is the unknown bit 8, while 7 is the
  // three together.
  struct OpenCase {
    const char *path;
    int mode;
    u32 want;
  } opens[] = {
      {"save:/d", 1, FS_NOT_FOUND},      {"save:/absent", 1, FS_NOT_FOUND}, {"save:/f.bin", 0, FS_INVALID},
      {"save:/f.bin", 8, FS_INVALID},    {"save:/f.bin", 4, FS_INVALID},    {"save:/f.bin", 7, FS_OK},
      {"save:/a//b", 1, FS_BAD_PATH},    {"x:/f.bin", 1, FS_NOT_FOUND},
  };
  for (const OpenCase &c : opens) {
    u32 r = (u32)fs_call(fsym::OpenFile, &h, c.path, c.mode);
    EXPECT_EQ(r, c.want) << c.path << " mode " << c.mode;
    if (r == 0) fs_call(fsym::CloseFile, h);
  }
  EXPECT_EQ(fs_call(fsym::OpenFile, nullptr, "save:/f.bin", 1), FS_INVALID);

  // Two handles on one file, one for each direction, so that each operation can be tried through
  // the handle that lacks the right to it.
  u64 w = open("save:/f.bin", 2), r = open("save:/f.bin", 1);
  char buf[128] = {};
  u64 got = 0;
  u32 option = 0;
  i64 size = 0;
  EXPECT_EQ(fs_call(fsym::ReadFile, &got, w, 0, buf, 8), FS_ACCESS);
  EXPECT_EQ(fs_call(fsym::WriteFile, r, 0, buf, 8, &option), FS_ACCESS);
  EXPECT_EQ(fs_call(fsym::SetFileSize, r, 8), FS_ACCESS);
  EXPECT_EQ(fs_call(fsym::SetFileSize, w, -1), FS_INVALID);
  EXPECT_EQ(fs_call(fsym::ReadFile, &got, r, -1, buf, 8), FS_INVALID);
  EXPECT_EQ(fs_call(fsym::ReadFile, nullptr, r, 0, buf, 8), FS_INVALID);
  EXPECT_EQ(fs_call(fsym::ReadFile, &got, r, 0, nullptr, 8), FS_INVALID);
  // Neither handle was ever given out: one is built on the file handle base, the other has nothing
  // to do with it. Both must come back as an error, unlike CloseFile, which ends the process on a
  // bad handle.
  EXPECT_EQ(fs_call(fsym::ReadFile, &got, FS_FILE_HANDLE + 1000, 0, buf, 8), FS_INVALID);
  EXPECT_EQ(fs_call(fsym::ReadFile, &got, 0x12345678, 0, buf, 8), FS_INVALID);
  EXPECT_EQ(fs_call(fsym::GetFileSize, &size, FS_FILE_HANDLE + 1000), FS_INVALID);
  EXPECT_EQ(fs_call(fsym::WriteFile, w, -1, buf, 8, &option), FS_INVALID);
  EXPECT_EQ(fs_call(fsym::FlushFile, FS_FILE_HANDLE + 1000), FS_INVALID);
  EXPECT_EQ(fs_call(fsym::FlushFile, r), 0u);

  // A write ending past the end needs the append mode and changes nothing without it.
  memset(buf, 'w', sizeof buf);
  // The file holds 64 bytes and 60 + 8 = 68, so the whole write is refused instead of being cut to
  // the 4 bytes that fit.
  EXPECT_EQ(fs_call(fsym::WriteFile, w, 60, buf, 8, &option), FS_PAST_END);
  EXPECT_EQ(fs_call(fsym::GetFileSize, &size, w), 0u);
  EXPECT_EQ(size, 64);
  // 56 + 8 = 64 ends exactly at the end of the file, the furthest a write may reach without the
  // append bit.
  EXPECT_EQ(fs_call(fsym::WriteFile, w, 56, buf, 8, &option), 0u);
  // Reads past the end are short; the form without a count wants every byte.
  EXPECT_EQ(fs_call(fsym::ReadFile, &got, r, 60, buf, 100), 0u);
  // 64 - 60 leaves 4 bytes, although 100 were asked for.
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(fs_call(fsym::ReadFileOpt, &got, r, 64, buf, 100, &option), 0u);
  // Reading from exactly the end is a success with a count of 0, not an error.
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(fs_call(fsym::ReadExact, r, 60, buf, 4), 0u);
  EXPECT_EQ(std::string(buf, 4), "wwww");
  // 60 + 5 = 65 is one byte too many. This form has no count to report a short read with, so it
  // fails.
  EXPECT_EQ(fs_call(fsym::ReadExact, r, 60, buf, 5), FS_INVALID);
  fs_call(fsym::CloseFile, w);
  // Mode 6 is write plus append: the same kind of write past the end now grows the file, to 64 +
  // 16 = 80.
  u64 a = open("save:/f.bin", 6);
  EXPECT_EQ(fs_call(fsym::WriteFile, a, 64, buf, 16, &option), 0u);
  EXPECT_EQ(fs_call(fsym::GetFileSize, &size, a), 0u);
  EXPECT_EQ(size, 80);
  fs_call(fsym::CloseFile, a);
  fs_call(fsym::CloseFile, r);
}

// The end of a write is computed without wrapping: an offset and size whose sum passes 2^64 are
// refused, never written as a huge write.
TEST_F(FsHost, WriteBoundsDoNotWrap) {
  ASSERT_EQ(fs_call(fsym::CreateFile, "save:/f.bin", 64), 0u);
  char buf[16] = {};
  u32 option = 0;
  // 16 + (2^64 - 8) wraps to 8 in 64 bits, which would look like a write well inside the 64-byte
  // file. LLONG_MAX + 2 and 8 + LLONG_MAX leave the signed range instead. Without append the
  // answer is FS_PAST_END; with it, when growing is allowed, the impossible size is FS_INVALID.
  struct Case {
    int mode;
    i64 offset;
    u64 size;
    u32 want;
  } cases[] = {
      {2, 16, ~0ull - 7, FS_PAST_END},
      {6, 16, ~0ull - 7, FS_INVALID},
      {2, LLONG_MAX, 2, FS_PAST_END},
      {6, LLONG_MAX, 2, FS_INVALID},
      {2, 8, (u64)LLONG_MAX, FS_PAST_END},
  };
  for (const Case &c : cases) {
    u64 h = open("save:/f.bin", c.mode);
    EXPECT_EQ(fs_call(fsym::WriteFile, h, c.offset, buf, c.size, &option), c.want) << c.mode << " " << c.offset;
    fs_call(fsym::CloseFile, h);
  }
  // Looks at the host file in the working folder, so the check does not depend on the overrides:
  // none of the cases grew or cut it.
  EXPECT_EQ(plat_file_size((std::string(work_root) + "/f.bin").c_str()), 64);
}

TEST_F(FsHost, PathOperations) {
  ASSERT_EQ(fs_call(fsym::CreateFile, "save:/a.bin", 8), 0u);
  ASSERT_EQ(fs_call(fsym::CreateFile, "temp:/a.bin", 0), 0u);
  ASSERT_EQ(fs_call(fsym::CreateDirectory, "save:/d"), 0u);
  ASSERT_EQ(fs_call(fsym::CreateFile, "save:/d/in.bin", 0), 0u);
  i32 type = -1;
  // The calls run while the table is being built, from top to bottom, and the loop below only
  // compares the stored results. Order matters: the rename that succeeds stands last because
  // earlier rows still need save:/a.bin in its place.
  struct Case {
    const char *what;
    u32 got, want;
  } cases[] = {
      {"create again", (u32)fs_call(fsym::CreateFile, "save:/a.bin", 0), FS_EXISTS},
      {"negative size", (u32)fs_call(fsym::CreateFile, "save:/n.bin", -1), FS_INVALID},
      {"folder again", (u32)fs_call(fsym::CreateDirectory, "save:/d"), FS_EXISTS},
      {"folder in missing", (u32)fs_call(fsym::CreateDirectory, "save:/x/y"), FS_NOT_FOUND},
      {"delete a folder", (u32)fs_call(fsym::DeleteFile, "save:/d"), FS_INVALID},
      {"delete missing", (u32)fs_call(fsym::DeleteFile, "save:/zz"), FS_NOT_FOUND},
      {"rename across mounts", (u32)fs_call(fsym::RenameFile, "save:/a.bin", "temp:/b.bin"), FS_BAD_PATH},
      {"rename onto a file", (u32)fs_call(fsym::RenameFile, "save:/a.bin", "save:/d/in.bin"), FS_EXISTS},
      {"rename missing", (u32)fs_call(fsym::RenameFile, "save:/zz", "save:/yy"), FS_NOT_FOUND},
      {"tree of a file", (u32)fs_call(fsym::DeleteRecursive, "save:/a.bin"), FS_NOT_FOUND},
      {"entry type no pointer", (u32)fs_call(fsym::GetEntryType, nullptr, "save:/a.bin"), FS_INVALID},
      {"entry type missing", (u32)fs_call(fsym::GetEntryType, &type, "save:/zz"), FS_NOT_FOUND},
      {"rename", (u32)fs_call(fsym::RenameFile, "save:/a.bin", "save:/d/b.bin"), FS_OK},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(fs_call(fsym::GetEntryType, &type, "save:/d/b.bin"), 0u);
  EXPECT_EQ(type, FS_ENTRY_FILE);
  EXPECT_EQ(fs_call(fsym::GetEntryType, &type, "save:/d"), 0u);
  EXPECT_EQ(type, FS_ENTRY_DIRECTORY);
  EXPECT_EQ(fs_call(fsym::DeleteRecursive, "save:/d"), 0u);
  // For a folder below the root the folder itself goes too, along with in.bin and the renamed
  // b.bin.
  EXPECT_EQ(fs_call(fsym::GetEntryType, &type, "save:/d"), FS_NOT_FOUND);
}

// DeleteDirectoryRecursively of a mount's root empties it; the mount keeps its folder and stays
// usable.
TEST_F(FsHost, DeleteRecursivelyOfARootEmptiesIt) {
  for (const char *root : {"save:/", "temp:/"}) {
    // Copies the text up to and including the colon, so "save:/" gives "save:" and the paths below
    // add their own slash.
    std::string m(root, strchr(root, ':') + 1);
    ASSERT_EQ(fs_call(fsym::CreateDirectory, (m + "/d").c_str()), 0u);
    ASSERT_EQ(fs_call(fsym::CreateFile, (m + "/d/x").c_str(), 1), 0u);
    ASSERT_EQ(fs_call(fsym::CreateFile, (m + "/y").c_str(), 1), 0u);
    EXPECT_EQ(fs_call(fsym::DeleteRecursive, root), 0u) << root;
    u64 h = 0;
    // Opening the root must still work after the delete, and mode 3 lists both files and folders,
    // so a count of 0 means that nothing at all was left.
    ASSERT_EQ(fs_call(fsym::OpenDirectory, &h, (m + "/").c_str(), 3), 0u) << root;
    i64 n = -1;
    SdkDirEntry e[4];
    EXPECT_EQ(fs_call(fsym::ReadDirectory, &n, e, h, 4), 0u);
    EXPECT_EQ(n, 0) << root;
    fs_call(fsym::CloseDirectory, h);
    // Creating and deleting a file shows that the mount still has a folder to write to.
    EXPECT_EQ(fs_call(fsym::CreateFile, (m + "/after").c_str(), 0), 0u) << root;
    EXPECT_EQ(fs_call(fsym::DeleteFile, (m + "/after").c_str()), 0u);
  }
}

// The mode picks what is listed: 1 folders, 2 files, 3 both; 0 and 4 are refused. An entry has
// type 0 for a folder, with size 0, and type 1 for a file, with its length. inner.bin must not
// show up in the root's listing, which does not go into subfolders.
TEST_F(FsHost, Directories) {
  ASSERT_EQ(fs_call(fsym::CreateDirectory, "save:/dir"), 0u);
  ASSERT_EQ(put("save:/probe.sav", std::string(300, 'p')), 0u);
  ASSERT_EQ(put("save:/dir/inner.bin", "12345678"), 0u);
  u64 h = 0;
  EXPECT_EQ(fs_call(fsym::OpenDirectory, &h, "save:/", 0), FS_INVALID);
  EXPECT_EQ(fs_call(fsym::OpenDirectory, &h, "save:/", 4), FS_INVALID);
  EXPECT_EQ(fs_call(fsym::OpenDirectory, nullptr, "save:/", 3), FS_INVALID);
  EXPECT_EQ(fs_call(fsym::OpenDirectory, &h, "save:/probe.sav", 3), FS_NOT_FOUND);
  EXPECT_EQ(fs_call(fsym::OpenDirectory, &h, "save:/none", 3), FS_NOT_FOUND);
  struct Case {
    int mode;
    std::vector<std::string> want;  // name:type:size, sorted
  } cases[] = {
      {3, {"dir:0:0", "probe.sav:1:300"}},
      {1, {"dir:0:0"}},
      {2, {"probe.sav:1:300"}},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(fs_call(fsym::OpenDirectory, &h, "save:/", c.mode), 0u);
    SdkDirEntry e[8];
    // The filler makes the padding check below mean something: those bytes can only be 0 if the
    // call wrote them.
    memset(e, 0x55, sizeof e);
    i64 n = -1;
    EXPECT_EQ(fs_call(fsym::ReadDirectory, &n, e, h, 0), 0u);
    EXPECT_EQ(n, 0);  // a maximum of 0 consumes nothing
    std::vector<std::string> seen;
    // Each call continues where the last one stopped, and a count of 0 marks the end. The limit of
    // 8 matches the array, so a listing that failed to end could not run past it.
    for (int i = 0; i < 8; i++) {  // one entry per call
      ASSERT_EQ(fs_call(fsym::ReadDirectory, &n, &e[i], h, 1), 0u);
      if (n == 0) break;
      ASSERT_EQ(n, 1);
      EXPECT_EQ(e[i].pad0[0] | e[i].pad1[0], 0);
      seen.push_back(std::string(e[i].name) + ":" + std::to_string(e[i].type) + ":" + std::to_string(e[i].size));
    }
    // No order is promised for the entries, so they are sorted before the comparison.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, c.want) << "mode " << c.mode;
    fs_call(fsym::CloseDirectory, h);
  }
  // The listing is a snapshot; bad arguments.
  ASSERT_EQ(fs_call(fsym::OpenDirectory, &h, "save:/dir", 3), 0u);
  // Created after the open, so it must be absent from the read below, which expects inner.bin
  // alone.
  ASSERT_EQ(fs_call(fsym::CreateFile, "save:/dir/late.bin", 0), 0u);
  SdkDirEntry e[4];
  i64 n = -1;
  // The four refused calls must leave the position alone: the valid read after them still gets the
  // first entry.
  EXPECT_EQ(fs_call(fsym::ReadDirectory, &n, e, h, -1), FS_INVALID);
  EXPECT_EQ(fs_call(fsym::ReadDirectory, nullptr, e, h, 4), FS_INVALID);
  EXPECT_EQ(fs_call(fsym::ReadDirectory, &n, nullptr, h, 4), FS_INVALID);
  EXPECT_EQ(fs_call(fsym::ReadDirectory, &n, e, FS_DIR_HANDLE + 255, 4), FS_INVALID);
  EXPECT_EQ(fs_call(fsym::ReadDirectory, &n, e, h, 4), 0u);
  EXPECT_EQ(n, 1);
  EXPECT_STREQ(e[0].name, "inner.bin");
  EXPECT_EQ(e[0].size, 8);
  fs_call(fsym::CloseDirectory, h);
}

// As in PathOperations, the rows run in order while the table is built: "create again" needs the
// first row, and "write into it" needs the mount. Storage 9 is never created.
TEST_F(FsHost, CacheStorages) {
  struct Case {
    const char *what;
    u32 got, want;
  } cases[] = {
      {"create", (u32)fs_call(fsym::CreateCacheStorage, 3, 1 << 20, 1 << 20), 0u},
      {"create again", (u32)fs_call(fsym::CreateCacheStorage, 3, 1 << 20, 1 << 20), FS_EXISTS},
      {"negative index", (u32)fs_call(fsym::CreateCacheStorage, -1, 0, 0), FS_INVALID},
      {"negative size", (u32)fs_call(fsym::CreateCacheStorage, 4, -1, 0), FS_INVALID},
      {"create 12", (u32)fs_call(fsym::CreateCacheStorage, 12, 0, 0), 0u},
      {"mount", (u32)fs_call(fsym::MountCacheStorage, "cache", 3), 0u},
      {"mount missing", (u32)fs_call(fsym::MountCacheStorage, "cache9", 9), FS_NO_STORAGE},
      {"write into it", (u32)fs_call(fsym::CreateFile, "cache:/c.bin", 4), 0u},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Folders that are not decimal numbers are not cache storages.
  ASSERT_EQ(plat_fs_mkdir((dir + "/cache/abc").c_str()), 0);
  // This name starts with a digit, so a parser that stops at the first other character would list
  // it as storage 7.
  ASSERT_EQ(plat_fs_mkdir((dir + "/cache/7x").c_str()), 0);
  u64 list = 0;
  EXPECT_EQ(fs_call(fsym::OpenCacheStorageList, nullptr), FS_INVALID);
  ASSERT_EQ(fs_call(fsym::OpenCacheStorageList, &list), 0u);
  struct Info {
    i32 index;
    u8 reserved[28];
  } infos[4];
  // Filled so that the reserved bytes read as 0 only if the call clears them.
  memset(infos, 0x55, sizeof infos);
  i32 n = -1;
  std::vector<int> seen;
  // With room for one, the call returns one of the two storages and the handle remembers the
  // position. The next call has room for four but gets only the one that remains.
  EXPECT_EQ(fs_call(fsym::ReadCacheStorageList, &n, infos, list, 1), 0u);
  ASSERT_EQ(n, 1);
  seen.push_back(infos[0].index);
  EXPECT_EQ(infos[0].reserved[27], 0);
  EXPECT_EQ(fs_call(fsym::ReadCacheStorageList, &n, infos, list, 4), 0u);
  ASSERT_EQ(n, 1);
  seen.push_back(infos[0].index);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{3, 12}));
  // Reading a finished list is a success with a count of 0, which is how a caller sees the end.
  EXPECT_EQ(fs_call(fsym::ReadCacheStorageList, &n, infos, list, 4), 0u);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(fs_call(fsym::ReadCacheStorageList, &n, infos, list, -1), FS_INVALID);
  EXPECT_EQ(fs_call(fsym::ReadCacheStorageList, nullptr, infos, list, 4), FS_INVALID);
  fs_call(fsym::CloseCacheStorageList, list);
  fs_call(fsym::SetPriority, 1);
  fs_call(fsym::Unmount, "cache");
  EXPECT_EQ(fs_call(fsym::DeleteCacheStorage, 3), 0u);
  // The storage goes together with its contents, here c.bin, which was written through the mount.
  EXPECT_FALSE(host_exists(dir + "/cache/3"));
}

// A game that keeps opening cache-storage lists without closing them gets an error result once
// the table is full, never the end of the process; a closed list makes room again. Run in a child
// so that a fatal end shows as a failure here.
TEST_F(FsHost, CacheListsPastTheTableAreRefusedNotFatal) {
  // One storage with a known index gives the reopened list something to return: n=1 and index=5.
  ASSERT_EQ(fs_call(fsym::CreateCacheStorage, 5, 0, 0), 0u);
  ChildResult r = run_in_child([&] {
    std::vector<u64> lists;
    int opened = 0;
    // Tries one open more than the table holds and stops at the first refusal, so opened should
    // end up equal to FS_CACHE_LISTS.
    for (int i = 0; i <= FS_CACHE_LISTS; i++) {
      u64 list = 0;
      if (fs_call(fsym::OpenCacheStorageList, &list) != 0) break;
      lists.push_back(list);
      opened++;
    }
    u64 extra = 0;
    u32 refused = (u32)fs_call(fsym::OpenCacheStorageList, &extra);
    // Closes a list from the middle, not the last one opened, so the next open has to find the
    // freed place. The index needs a table of more than 64 lists.
    fs_call(fsym::CloseCacheStorageList, lists[64]);
    u32 again = (u32)fs_call(fsym::OpenCacheStorageList, &extra);
    struct {
      i32 index;
      u8 reserved[28];
    } info{};
    i32 n = 0;
    u32 read = (u32)fs_call(fsym::ReadCacheStorageList, &n, &info, extra, 1);
    // The results are printed because the parent judges the child by its exit code and output,
    // matching this line against its own copy.
    printf("opened=%d refused=%#x again=%#x read=%#x n=%d index=%d\n", opened, refused, again, read, n, info.index);
  });
  EXPECT_EQ(r.exit_code, 0) << r.output;
  char want[160];
  // printf writes a zero under %#x as plain 0, without 0x, hence "again=0" and "read=0".
  snprintf(want, sizeof want, "opened=%d refused=%#x again=0 read=0 n=1 index=5", FS_CACHE_LISTS, FS_INVALID);
  EXPECT_NE(r.output.find(want), std::string::npos) << r.output.substr(0, 2000);
  EXPECT_NE(r.output.find("OpenCacheStorageList refused"), std::string::npos) << r.output.substr(0, 2000);
}

// Cache-list handles are checked against the lists handed out: an address, a closed list or any
// other value is refused without being read.
TEST_F(FsHost, CacheListHandlesAreChecked) {
  // A believable list with a count of 1, whose address is tried as a handle. If the address were
  // followed, the read could succeed or the close could change the object, which the last check
  // would notice.
  CacheList fake{};
  fake.count = 1;
  u64 list = 0;
  ASSERT_EQ(fs_call(fsym::OpenCacheStorageList, &list), 0u);
  fs_call(fsym::CloseCacheStorageList, list);
  struct Info {
    i32 index;
    u8 reserved[28];
  } infos[2];
  // In order: the address of a real object, zero, a stray number, a handle already closed, the
  // first value past the table counted from the handle base, and all bits set.
  const u64 handles[] = {fs_arg(&fake), 0, 0x1234, list, FS_CACHE_LIST_HANDLE + FS_CACHE_LISTS, ~0ull};
  for (u64 h : handles) {
    i32 n = -1;
    EXPECT_EQ(fs_call(fsym::ReadCacheStorageList, &n, infos, h, 2), FS_INVALID) << std::hex << h;
    // A refused read leaves the caller's count as it was.
    EXPECT_EQ(n, -1);
    fs_call(fsym::CloseCacheStorageList, h);  // ignored
  }
  EXPECT_EQ(fake.count, 1);
}

}  // namespace
