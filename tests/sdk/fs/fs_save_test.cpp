// The save store: working copy, commits, swap-in, backups, failed commits and the change gate.
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/kernel/kern.h"
#include "platform/plat_clock.h"
#include "tests/sdk/fs/fs_game.h"

namespace {

class FsSave : public FsGameTest {
 protected:
  void SetUp() override {
    FsGameTest::SetUp();
    ASSERT_EQ(mount_save(), 0u);
  }
  // Identity of a committed file.
  static u64 inode(const std::string &path) {
    PlatFile *f = plat_file_open(path.c_str());
    PlatFileId id{};
    if (f) {
      if (!plat_file_id(f, &id)) id.file_id = 0;
      plat_file_close(f);
    }
    return id.file_id;
  }
  // Simulates the end of the process and the next start on the same profile.
  void restart() {
    fs_wait_idle();
    fs_test_reset();
    fs_host_set_profile(dir.c_str());
    storage_init();
  }
};

// Renames of the committed save report busy, as when another program holds a file in it.
int refuse_save_root(const char *from, const char *to, int durable) {
  if (strcmp(from, save_root) == 0) return PLAT_FS_BUSY;
  return plat_fs_rename(from, to, durable);
}

std::atomic<int> refused_staging{0};
// The rename that finishes the staging copy fails, as on a full or broken disk.
int refuse_staging(const char *from, const char *to, int durable) {
  if (strcmp(from, new_root) == 0) {
    refused_staging++;
    return PLAT_FS_ERROR;
  }
  return plat_fs_rename(from, to, durable);
}

TEST_F(FsSave, CommitOfOneChangedFileLinksTheOthers) {
  ASSERT_EQ(put("save:/a.sav", "aaaa"), 0u);
  ASSERT_EQ(put("save:/b.sav", "bbbb"), 0u);
  ASSERT_EQ(fs_call(fsym::CreateDirectory, "save:/d"), 0u);
  ASSERT_EQ(put("save:/d/c.sav", "cccc"), 0u);
  ASSERT_EQ(commit(), 0u);
  EXPECT_EQ(committed("a.sav"), "aaaa");
  EXPECT_EQ(committed("d/c.sav"), "cccc");
  EXPECT_FALSE(fs_save_busy());
  ASSERT_EQ(put("save:/a.sav", "AAAA"), 0u);
  EXPECT_TRUE(fs_save_busy());
  EXPECT_EQ(committed("a.sav"), "aaaa");  // not before the Commit
  ASSERT_EQ(commit(), 0u);
  EXPECT_EQ(committed("a.sav"), "AAAA");
  std::string s = save_root;
  EXPECT_EQ(plat_fs_links((s + "/a.sav").c_str()), 1u);
  EXPECT_GE(plat_fs_links((s + "/b.sav").c_str()), 2u);
  EXPECT_GE(plat_fs_links((s + "/d/c.sav").c_str()), 2u);
  std::vector<std::string> b = backups();
  ASSERT_FALSE(b.empty());
  std::string prev = std::string(backup_root) + "/" + b.back();
  EXPECT_EQ(host_read(prev + "/a.sav"), "aaaa");
  EXPECT_EQ(inode(prev + "/b.sav"), inode(s + "/b.sav"));
  EXPECT_TRUE(ready_folders().empty());
  EXPECT_FALSE(host_exists(new_root));
  EXPECT_FALSE(host_exists(old_root));
}

TEST_F(FsSave, CommitWithNothingChangedKeepsTheSave) {
  ASSERT_EQ(put("save:/a.sav", "aaaa"), 0u);
  ASSERT_EQ(put("save:/b.sav", "bbbb"), 0u);
  ASSERT_EQ(commit(), 0u);
  std::vector<std::string> before = backups();
  u64 a = inode(std::string(save_root) + "/a.sav");
  unsigned seq = ready_seq;
  ASSERT_EQ(put("save:/a.sav", "aaaa"), 0u);  // identical bytes
  ASSERT_EQ(commit(), 0u);
  EXPECT_EQ(ready_seq, seq);
  EXPECT_EQ(backups(), before);
  EXPECT_EQ(inode(std::string(save_root) + "/a.sav"), a);
  EXPECT_EQ(save_dirty.load(), 0u);
  // No write at all since the last commit: nothing to do.
  ASSERT_EQ(commit(), 0u);
  EXPECT_EQ(backups(), before);
}

TEST_F(FsSave, DeletionsAreCommitted) {
  ASSERT_EQ(put("save:/a.sav", "aaaa"), 0u);
  ASSERT_EQ(put("save:/b.sav", "bbbb"), 0u);
  ASSERT_EQ(commit(), 0u);
  ASSERT_EQ(fs_call(fsym::DeleteFile, "save:/a.sav"), 0u);
  ASSERT_EQ(commit(), 0u);
  EXPECT_EQ(committed("a.sav"), "<missing>");
  EXPECT_EQ(committed("b.sav"), "bbbb");
}

TEST_F(FsSave, UnmountWithoutCommitDiscardsTheChanges) {
  ASSERT_EQ(put("save:/a.sav", "1"), 0u);
  ASSERT_EQ(commit(), 0u);
  ASSERT_EQ(put("save:/a.sav", "2"), 0u);
  ASSERT_EQ(put("save:/new.sav", "n"), 0u);
  EXPECT_EQ(get("save:/a.sav"), "2");  // the game reads its own writes
  fs_call(fsym::Unmount, "save");
  EXPECT_FALSE(host_exists(work_root));
  EXPECT_EQ(save_dirty.load(), 0u);
  u64 h = 0;
  EXPECT_EQ(fs_call(fsym::OpenFile, &h, "save:/a.sav", 1), FS_NOT_FOUND);
  ASSERT_EQ(mount_save(), 0u);
  EXPECT_EQ(get("save:/a.sav"), "1");
  EXPECT_EQ(get("save:/new.sav"), "<missing>");
  // An Unmount right after a Commit keeps the commit.
  ASSERT_EQ(put("save:/a.sav", "3"), 0u);
  ASSERT_EQ(fs_call(fsym::Commit, "save"), 0u);
  fs_call(fsym::Unmount, "save");
  EXPECT_EQ(committed("a.sav"), "3");
}

TEST_F(FsSave, ReadOnlyMountShowsTheCommittedSaveNotAWaitingCommit) {
  ASSERT_EQ(put("save:/a.sav", "1"), 0u);
  ASSERT_EQ(commit(), 0u);
  tx_rename_fn = refuse_save_root;
  ASSERT_EQ(put("save:/a.sav", "2"), 0u);
  ASSERT_EQ(commit(), 0u);
  ASSERT_EQ(ready_folders().size(), 1u);
  ASSERT_EQ(fs_call(fsym::MountSaveDataReadOnly, "ro", FS_APP_ID, uid), 0u);
  EXPECT_EQ(get("ro:/a.sav"), "1");
  EXPECT_EQ(get("save:/a.sav"), "2");
  u64 h = 0;
  EXPECT_EQ(fs_call(fsym::OpenFile, &h, "ro:/a.sav", 2), FS_READ_ONLY);
  EXPECT_EQ(fs_call(fsym::RenameFile, "save:/a.sav", "ro:/y"), FS_BAD_PATH);
}

// A swap-in that cannot replace the committed save leaves the commit waiting; a second one
// replaces the first, and the next start swaps the newest in.
TEST_F(FsSave, SwapInThatCannotReplaceTheSaveWaits) {
  ASSERT_EQ(put("save:/a.sav", "1"), 0u);
  ASSERT_EQ(put("save:/b.sav", "b"), 0u);
  ASSERT_EQ(commit(), 0u);
  tx_rename_fn = refuse_save_root;
  ASSERT_EQ(put("save:/a.sav", "2"), 0u);
  ASSERT_EQ(commit(), 0u);
  EXPECT_EQ(committed("a.sav"), "1");
  EXPECT_EQ(ready_folders(), std::vector<std::string>{"ready-0000000002"});
  ASSERT_EQ(put("save:/a.sav", "3"), 0u);
  ASSERT_EQ(commit(), 0u);
  EXPECT_EQ(ready_folders(), std::vector<std::string>{"ready-0000000003"});
  EXPECT_EQ(committed("a.sav"), "1");
  EXPECT_EQ(fs_save_flush(), 1);  // a waiting commit is safe on disk: no failure
  // A new mount copies from the waiting commit.
  fs_call(fsym::Unmount, "save");
  ASSERT_EQ(mount_save(), 0u);
  EXPECT_EQ(get("save:/a.sav"), "3");
  restart();
  EXPECT_TRUE(ready_folders().empty());
  EXPECT_EQ(committed("a.sav"), "3");
  EXPECT_EQ(committed("b.sav"), "b");
  EXPECT_FALSE(host_exists(old_root));
}

TEST_F(FsSave, RecoveryKeepsTheNewestReadyFolder) {
  ASSERT_EQ(put("save:/a.sav", "1"), 0u);
  ASSERT_EQ(commit(), 0u);
  fs_call(fsym::Unmount, "save");
  std::string tx = tx_root;
  for (const char *n : {"ready-0000000003", "ready-0000000005", "ready-0", "ready-7x"}) {
    ASSERT_EQ(plat_fs_mkdir((tx + "/" + n).c_str()), 0);
    ASSERT_EQ(plat_file_write((tx + "/" + n + "/a.sav").c_str(), n, strlen(n)), 1);
  }
  restart();
  EXPECT_EQ(committed("a.sav"), "ready-0000000005");
  EXPECT_EQ(ready_folders(), (std::vector<std::string>{"ready-0", "ready-7x"}));
  ASSERT_EQ(mount_save(), 0u);
  ASSERT_EQ(put("save:/a.sav", "6"), 0u);
  tx_rename_fn = refuse_save_root;
  ASSERT_EQ(commit(), 0u);
  EXPECT_TRUE(host_exists(tx + "/ready-0000000006"));
}

TEST_F(FsSave, BackupsRotateToThree) {
  for (int g = 1; g <= 6; g++) {
    ASSERT_EQ(put("save:/a.sav", std::to_string(g)), 0u);
    ASSERT_EQ(commit(), 0u);
  }
  std::vector<std::string> b = backups();
  ASSERT_EQ(b.size(), 3u);
  // The newest three: generations 3, 4 and 5 in name order.
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(host_read(std::string(backup_root) + "/" + b[i] + "/a.sav"), std::to_string(i + 3));
}

// A name that does not sort after the newest backup (the same millisecond or a clock set back)
// takes the newest's timestamp with the next counter.
TEST_F(FsSave, BackupNamesInTheSameMillisecond) {
  struct Case {
    const char *newest;
    const char *next;
  } cases[] = {
      {"29991231-235959-999", "29991231-235959-999-001"},
      {"29991231-235959-999-001", "29991231-235959-999-002"},
      {"29991231-235959-999-041", "29991231-235959-999-042"},
  };
  for (const Case &c : cases) {
    std::string b = backup_root;
    ASSERT_EQ(remove_tree(backup_root), 0);
    make_dirs(backup_root);
    ASSERT_EQ(plat_fs_mkdir((b + "/" + c.newest).c_str()), 0);
    ASSERT_EQ(plat_fs_mkdir(old_root), 0);
    rotate_backup();
    EXPECT_FALSE(host_exists(old_root));
    EXPECT_EQ(backups(), (std::vector<std::string>{c.newest, c.next}));
  }
}

// A failed commit is not lost: the save stays dirty, the flush reports it and retries (at most
// every 2 s, always at exit), and ExitProcess sees the failure.
TEST_F(FsSave, FailedCommitIsKeptAndRetried) {
  ASSERT_EQ(put("save:/a.sav", "1"), 0u);
  ASSERT_EQ(commit(), 0u);
  refused_staging = 0;
  tx_rename_fn = refuse_staging;
  ASSERT_EQ(put("save:/a.sav", "2"), 0u);
  EXPECT_EQ(commit(), 0u);  // the game is not told: the commit runs on its own thread
  EXPECT_EQ(refused_staging.load(), 1);
  EXPECT_EQ(committed("a.sav"), "1");
  EXPECT_EQ(save_dirty.load(), 1u);
  EXPECT_EQ(commit_failed.load(), 1u);
  EXPECT_FALSE(host_exists(new_root));
  EXPECT_EQ(fs_save_flush(), 0);
  EXPECT_EQ(refused_staging.load(), 1);  // not retried within 2 s of the last try
  ASSERT_NE(kern_exit_flush, nullptr);
  EXPECT_EQ(kern_exit_flush(), 0);       // the exit retries at once, and fails again
  EXPECT_EQ(refused_staging.load(), 2);
  tx_rename_fn = plat_fs_rename;
  EXPECT_EQ(kern_exit_flush(), 1);
  EXPECT_EQ(committed("a.sav"), "2");
  EXPECT_EQ(save_dirty.load(), 0u);
  EXPECT_EQ(fs_save_flush(), 1);
}

TEST_F(FsSave, FailedCommitIsRetriedByALaterFlush) {
  ASSERT_EQ(put("save:/a.sav", "1"), 0u);
  tx_rename_fn = refuse_staging;
  ASSERT_EQ(commit(), 0u);
  ASSERT_EQ(fs_save_flush(), 0);
  tx_rename_fn = plat_fs_rename;
  int flushed = 0;
  for (int i = 0; i < 100 && !(flushed = fs_save_flush()); i++) plat_sleep_ms(50);
  EXPECT_EQ(flushed, 1);
  EXPECT_EQ(committed("a.sav"), "1");
}

// A change in flight holds a commit back until it ends, and the commit takes it.
TEST_F(FsSave, CommitWaitsForAChangeInFlight) {
  ASSERT_EQ(put("save:/a.sav", "1"), 0u);
  ASSERT_EQ(commit(), 0u);
  save_change_begin();  // a write has begun
  std::atomic<int> committed_at{0};
  std::thread t([&] {
    fs_call(fsym::Commit, "save");
    fs_wait_idle();
    committed_at = 1;
  });
  for (int i = 0; i < 200 && !commit_pending.load(); i++) plat_sleep_ms(1);
  plat_sleep_ms(100);
  EXPECT_EQ(committed_at.load(), 0);
  EXPECT_FALSE(host_exists(new_root));  // nothing copied yet
  EXPECT_EQ(plat_file_write((std::string(work_root) + "/a.sav").c_str(), "2", 1), 1);
  save_change_end();
  t.join();
  EXPECT_EQ(committed("a.sav"), "2");
}

std::atomic<int> hold_ready{0}, in_ready{0};
// The rename that finishes the staging copy waits until the test lets it go.
int slow_ready(const char *from, const char *to, int durable) {
  if (strcmp(from, new_root) == 0) {
    in_ready = 1;
    while (hold_ready.load()) plat_sleep_ms(1);
  }
  return plat_fs_rename(from, to, durable);
}

// A write during a running commit waits for it and stays dirty for the next commit.
TEST_F(FsSave, WriteDuringACommitWaitsAndIsNotLost) {
  ASSERT_EQ(put("save:/a.sav", "1"), 0u);
  hold_ready = 1;
  in_ready = 0;
  tx_rename_fn = slow_ready;
  ASSERT_EQ(fs_call(fsym::Commit, "save"), 0u);
  for (int i = 0; i < 2000 && !in_ready.load(); i++) plat_sleep_ms(1);
  ASSERT_EQ(in_ready.load(), 1);
  std::atomic<int> wrote{0};
  std::thread w([&] {
    EXPECT_EQ(put("save:/a.sav", "2"), 0u);
    wrote = 1;
  });
  plat_sleep_ms(100);
  EXPECT_EQ(wrote.load(), 0);
  hold_ready = 0;
  w.join();
  fs_wait_idle();
  EXPECT_EQ(committed("a.sav"), "1");
  EXPECT_EQ(save_dirty.load(), 1u);
  ASSERT_EQ(commit(), 0u);
  EXPECT_EQ(committed("a.sav"), "2");
}

// Commit calls at once start one commit: the first claims it, the others wait and find the save
// committed.
TEST_F(FsSave, SimultaneousCommitsStartOneCommit) {
  for (int round = 0; round < 20; round++) {
    ASSERT_EQ(put("save:/a.sav", std::to_string(round)), 0u);
    unsigned seq = ready_seq;
    u32 runs = commit_count.load();
    std::atomic<int> go{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 6; i++)
      ts.emplace_back([&] {
        while (!go.load()) {
        }
        EXPECT_EQ(fs_call(fsym::Commit, "save"), 0u);
      });
    go = 1;
    for (auto &t : ts) t.join();
    fs_wait_idle();
    EXPECT_EQ(commit_count.load(), runs + 1) << "round " << round;
    EXPECT_EQ(ready_seq, seq + 1) << "round " << round;
    EXPECT_EQ(committed("a.sav"), std::to_string(round));
  }
}

int edits = 0;
int edit_account(u8 *bytes, size_t n) {
  edits++;
  if (n) bytes[0] = 'U';
  return 1;
}

// The unlock edit of the account file is a change like the game's own: the next Commit takes it.
TEST_F(FsSave, UnlockEditIsCommitted) {
  ASSERT_EQ(fs_call(fsym::CreateDirectory, "save:/Play"), 0u);
  ASSERT_EQ(put("save:/Play/account.sav", "account"), 0u);
  ASSERT_EQ(commit(), 0u);
  ASSERT_EQ(save_dirty.load(), 0u);
  edits = 0;
  unlock_edit_fn = edit_account;
  setenv("KZV_UNLOCK_ALL", "1", 1);
  EXPECT_EQ(get("save:/Play/account.sav"), "Uccount");
  unsetenv("KZV_UNLOCK_ALL");
  EXPECT_EQ(edits, 1);
  ASSERT_EQ(commit(), 0u);
  EXPECT_EQ(committed("Play/account.sav"), "Uccount");
}

}  // namespace

namespace {

// What recovery makes of the folders a crash can leave. The staging folder `new` is never
// promoted, even when no committed save exists: only a ready folder is a finished commit.
TEST_F(FsSave, RecoveryOfEachFolderState) {
  struct Case {
    const char *what;
    bool save, fresh, old, ready;
    const char *want;  // a.sav of the committed save afterwards
  } cases[] = {
      {"staging only", false, true, false, false, "<missing>"},
      {"staging and old", false, true, true, false, "old"},
      {"old only", false, false, true, false, "old"},
      {"save and old", true, false, true, false, "save"},
      {"save, staging and ready", true, true, false, true, "ready"},
      {"old and ready", false, false, true, true, "ready"},
      {"save and staging", true, true, false, false, "save"},
  };
  fs_call(fsym::Unmount, "save");
  for (const Case &c : cases) {
    ASSERT_EQ(remove_tree(save_root), 0);
    auto folder = [](const std::string &p, const char *content) {
      make_dirs(p.c_str());
      ASSERT_EQ(plat_file_write((p + "/a.sav").c_str(), content, strlen(content)), 1);
    };
    if (c.save) folder(save_root, "save");
    if (c.fresh) folder(new_root, "new");
    if (c.old) folder(old_root, "old");
    if (c.ready) folder(std::string(tx_root) + "/ready-0000000009", "ready");
    size_t nbackups = backups().size();
    restart();
    EXPECT_EQ(committed("a.sav"), c.want) << c.what;
    EXPECT_FALSE(host_exists(new_root)) << c.what;
    EXPECT_FALSE(host_exists(old_root)) << c.what;
    EXPECT_TRUE(ready_folders().empty()) << c.what;
    // A replaced save that was not rolled back, and a save that a ready folder replaced, went to
    // the backups.
    size_t added = (c.old && (c.save || c.ready) ? 1 : 0) + (c.ready && c.save ? 1 : 0);
    EXPECT_EQ(backups().size(), std::min<size_t>(3, nbackups + added)) << c.what;
  }
}

}  // namespace

namespace {

// The next start deletes a working copy even when it holds read-only folders and files.
TEST_F(FsSave, NextStartDeletesAReadOnlyWorkingCopy) {
  ASSERT_EQ(fs_call(fsym::CreateDirectory, "save:/ro_dir"), 0u);
  ASSERT_EQ(put("save:/ro_dir/ro.sav", "x"), 0u);
  std::string d = std::string(work_root) + "/ro_dir";
  ASSERT_TRUE(plat_file_set_readonly((d + "/ro.sav").c_str(), 1));
  ASSERT_TRUE(plat_file_set_readonly(d.c_str(), 1));
  restart();
  EXPECT_FALSE(host_exists(work_root));
}

}  // namespace

namespace {

// Each recovery names what it did in its log line.
TEST_F(FsGameTest, RecoveryLogLines) {
  struct Case {
    const char *what;
    std::vector<const char *> folders;  // under save-tx, or "save" for the committed save
    std::vector<const char *> lines;
  } cases[] = {
      {"clean start", {}, {"host save recovery: nothing to recover"}},
      {"working copy left", {"work"}, {"host save recovery: deleted the last run's working copy (changes after its last Commit)"}},
      {"staging only", {"new"}, {"the save starts empty", "host save recovery: rolled back an unfinished commit"}},
      {"old only", {"old"}, {"host save recovery: rolled back an interrupted commit"}},
      {"save and old", {"save", "old"}, {"host save recovery: moved the save an interrupted commit replaced to save-backup"}},
      {"save and ready", {"save", "ready-0000000002"}, {"host save recovery: completed a finished commit"}},
  };
  for (const Case &c : cases) {
    std::string d = test_dir(std::string("fs_recovery_log_") + std::to_string(&c - cases));
    std::string s = d + "/save/" + [&] {
      char hex[40];
      snprintf(hex, sizeof hex, "%016llx%016llx", (unsigned long long)uid[1], (unsigned long long)uid[0]);
      return std::string(hex);
    }();
    for (const char *f : c.folders) make_dirs(strcmp(f, "save") == 0 ? s.c_str() : (d + "/save-tx/" + f).c_str());
    ChildResult r = run_in_child([&] {
      fs_test_reset();
      fs_host_set_profile(d.c_str());
      storage_init();
    });
    EXPECT_EQ(r.exit_code, 0) << c.what << r.output;
    for (const char *line : c.lines) EXPECT_NE(r.output.find(line), std::string::npos) << c.what << ": " << line << "\n" << r.output;
  }
}

}  // namespace
