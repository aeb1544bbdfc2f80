// The save store: working copy, commits, swap-in, backups, failed commits and the change gate.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/boot/rt_entry.h"
#include "core/kernel/kern.h"
#include "gfx/present/gfx_present_hooks.h"
#include "gfx/present/sc/gfx_present.h"
#include "gfx/vk/device/vk_hooks.h"
#include "platform/plat_clock.h"
#include "platform/posix/file/posix_file_int.h"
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

// Saves reach the disk after presented frames: the work the present thread does after each
// frame, as the program wires it at start, retries a commit that failed.
TEST_F(FsSave, FailedCommitIsRetriedAfterPresentedFrames) {
  rt_present_hooks_install();
  gfx_present_install();
  ASSERT_EQ(put("save:/a.sav", "1"), 0u);
  tx_rename_fn = refuse_staging;
  ASSERT_EQ(commit(), 0u);
  ASSERT_EQ(commit_failed.load(), 1u);
  tx_rename_fn = plat_fs_rename;
  const PresentJob job{};
  for (int i = 0; i < 100 && committed("a.sav") != "1"; i++) {
    vk_hooks.present_after(&job);
    plat_sleep_ms(50);
  }
  EXPECT_EQ(committed("a.sav"), "1");
  EXPECT_EQ(save_dirty.load(), 0u);
  gfx_present_hooks_reset();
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

namespace {

std::atomic<int> fail_tx_flush{0};
// The next flush of the transaction folder fails, as on a disk that reports an error once; every
// other flush is taken as done.
int tx_flush_fails_once(const char *d) {
  if (strcmp(d, tx_root) == 0 && fail_tx_flush.exchange(0)) {
    errno = EIO;
    return 0;
  }
  return 1;
}

// One folder flush that fails right after the rename to ready-N: the rename is done, so that
// commit is made and says so; the session's later commits still succeed, and the next start puts
// in the last of them.
TEST_F(FsSave, FailedFlushAfterTheReadyRenameKeepsCommitting) {
  // The whole session runs in the child: the parent starts no commit thread before the fork.
  ChildResult r = run_in_child([&] {
    if (put("save:/a.sav", "1") != 0 || commit() != 0) _exit(3);
    plat_file_sync_dir_hook.store(tx_flush_fails_once);
    fail_tx_flush = 1;
    for (int g = 2; g <= 6; g++) {
      if (put("save:/a.sav", std::to_string(g)) != 0) _exit(3);
      commit();
      printf("commit %d: failed=%u dirty=%u committed=%s\n", g, commit_failed.load(), save_dirty.load(),
             committed("a.sav").c_str());
    }
    plat_file_sync_dir_hook.store(nullptr);
    printf("exit flush=%d\n", kern_exit_flush());
  });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  for (int g = 2; g <= 6; g++) {
    std::string line = "commit " + std::to_string(g) + ": failed=0 dirty=0 committed=" + std::to_string(g) + "\n";
    EXPECT_NE(r.output.find(line), std::string::npos) << line << r.output;
  }
  EXPECT_NE(r.output.find("exit flush=1\n"), std::string::npos) << r.output;
  // The log says what happened: the move is done but may not survive a power loss, and the
  // commit was made.
  std::string moved = std::string(new_root) + " is now " + tx_root + "/ready-0000000002, but its folder could not be flushed (OS error " +
                      std::to_string(EIO) + ")";
  EXPECT_NE(r.output.find(moved), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("1 changed (0.0 MiB written), 0 unchanged linked"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("a folder flush failed (OS error " + std::to_string(EIO) + ")"), std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("FAILED"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("cannot finish the staging copy"), std::string::npos) << r.output;
  restart();
  EXPECT_EQ(committed("a.sav"), "6");
  EXPECT_TRUE(ready_folders().empty());
}

std::atomic<int> unmount_done{0};
void commit_from_another_thread() {
  std::thread([] { EXPECT_EQ(fs_call(fsym::Commit, "save"), 0u); }).join();
}
void wait_for_the_unmount() {
  while (!unmount_done.load()) plat_sleep_ms(1);
}

// A Commit that comes while the last Unmount is discarding the working copy (after Unmount found
// no commit running, before it removed the copy) and runs after it: the discard stands, and the
// commit that finds nothing to commit is no failure that the exit would report.
TEST_F(FsSave, CommitRacingTheLastUnmountKeepsTheDiscard) {
  ASSERT_EQ(put("save:/a.sav", "1"), 0u);
  ASSERT_EQ(commit(), 0u);
  ASSERT_EQ(put("save:/a.sav", "2"), 0u);
  unmount_done = 0;
  unmount_idle_fn = commit_from_another_thread;
  commit_start_fn = wait_for_the_unmount;
  fs_call(fsym::Unmount, "save");
  unmount_idle_fn = nullptr;
  EXPECT_EQ(commit_pending.load(), 1u);  // the commit was claimed and waits
  unmount_done = 1;
  fs_wait_idle();
  EXPECT_EQ(commit_failed.load(), 0u);
  EXPECT_EQ(save_dirty.load(), 0u);
  ASSERT_NE(kern_exit_flush, nullptr);
  EXPECT_EQ(kern_exit_flush(), 1);
  EXPECT_EQ(committed("a.sav"), "1");
  EXPECT_FALSE(host_exists(work_root));
  EXPECT_FALSE(host_exists(new_root));
  EXPECT_TRUE(ready_folders().empty());
}

}  // namespace

namespace {

// Every file of a host tree with its contents, by path relative to the root.
void tree_files(const std::string &root, const std::string &rel, std::map<std::string, std::string> &out) {
  Listing l{};
  ASSERT_EQ(listing_host((root + rel).c_str(), &l), PLAT_FS_OK) << root + rel;
  for (int i = 0; i < l.n; i++) {
    std::string r = rel + "/" + l.e[i].name;
    if (l.e[i].kind == 1) tree_files(root, r, out);
    else {
      u64 n = 0;
      char *bytes = plat_file_read((root + r).c_str(), &n);
      out[r] = bytes ? std::string(bytes, (size_t)n) : std::string();
      free(bytes);
    }
  }
  listing_free(&l);
}
std::map<std::string, std::string> tree(const std::string &root) {
  std::map<std::string, std::string> m;
  tree_files(root, "", m);
  return m;
}

class FsSaveChanges : public FsSave {
 protected:
  u64 open_w(const char *path) {
    u64 h = 0;
    EXPECT_EQ(fs_call(fsym::OpenFile, &h, path, 6), 0u) << path;
    return h;
  }
  u32 write_at(u64 h, const std::string &bytes, i64 at = 0) {
    u32 option = 0;
    return (u32)fs_call(fsym::WriteFile, h, at, bytes.data(), bytes.size(), &option);
  }
  // Commits and checks that the committed save is the working copy, file for file.
  void commit_and_check(const std::string &what) {
    ASSERT_EQ(commit(), 0u) << what;
    EXPECT_EQ(commit_failed.load(), 0u) << what;
    EXPECT_EQ(tree(save_root), tree(work_root)) << what;
  }
};

// Each way the game changes its save reaches the committed save, also where the change keeps a
// file's size, comes through a handle that stays open across commits, or renames a file that is
// still open for writing.
TEST_F(FsSaveChanges, EveryKindOfChangeIsCommitted) {
  const std::string v4(4, 'v');
  for (const char *f : {"save:/a.sav", "save:/b.sav", "save:/big.sav"}) ASSERT_EQ(put(f, v4), 0u);
  ASSERT_EQ(fs_call(fsym::CreateDirectory, "save:/d"), 0u);
  ASSERT_EQ(put("save:/d/c.sav", v4), 0u);
  ASSERT_EQ(put("save:/d/e.sav", v4), 0u);
  commit_and_check("first");

  ASSERT_EQ(put("save:/a.sav", "wwww"), 0u);
  commit_and_check("same size, new bytes");

  u64 h = open_w("save:/b.sav");
  ASSERT_EQ(write_at(h, "x"), 0u);
  commit_and_check("written, still open");
  ASSERT_EQ(write_at(h, "y", 1), 0u);
  commit_and_check("written again through the open handle");
  ASSERT_EQ(fs_call(fsym::SetFileSize, h, 2), 0u);
  commit_and_check("resized through the open handle");
  fs_call(fsym::CloseFile, h);
  commit_and_check("closed");

  ASSERT_EQ(fs_call(fsym::RenameFile, "save:/a.sav", "save:/r.sav"), 0u);
  ASSERT_EQ(put("save:/a.sav", "vvvv"), 0u);  // the old name again, the first bytes again
  commit_and_check("renamed file and a new one under its name");

  ASSERT_EQ(fs_call(fsym::RenameFile, "save:/d", "save:/d2"), 0u);
  ASSERT_EQ(fs_call(fsym::CreateDirectory, "save:/d"), 0u);
  ASSERT_EQ(put("save:/d/c.sav", "cccc"), 0u);
  commit_and_check("renamed folder and a new one under its name");

  ASSERT_EQ(fs_call(fsym::DeleteRecursive, "save:/d2"), 0u);
  ASSERT_EQ(fs_call(fsym::DeleteFile, "save:/b.sav"), 0u);
  commit_and_check("deleted");

  // A file renamed while open for writing: its handle writes under the new name.
  h = open_w("save:/big.sav");
  ASSERT_EQ(write_at(h, "1111"), 0u);
  commit_and_check("open for writing");
  ASSERT_EQ(fs_call(fsym::RenameFile, "save:/big.sav", "save:/moved.sav"), 0u);
  commit_and_check("renamed while open");
  ASSERT_EQ(write_at(h, "2222"), 0u);
  commit_and_check("written under the new name");
  fs_call(fsym::CloseFile, h);
  commit_and_check("closed under the new name");
  ASSERT_EQ(put("save:/moved.sav", "3333"), 0u);
  commit_and_check("rewritten after the close");

  ASSERT_EQ(fs_call(fsym::DeleteRecursive, "save:/"), 0u);
  ASSERT_EQ(put("save:/a.sav", "zzzz"), 0u);
  commit_and_check("emptied and refilled");

  // A remount starts from the newest save and keeps committing right.
  fs_call(fsym::Unmount, "save");
  ASSERT_EQ(mount_save(), 0u);
  ASSERT_EQ(put("save:/a.sav", "yyyy"), 0u);
  commit_and_check("after a remount");
}

// A commit reads only what changed: the unchanged files of the save are linked without being
// compared, the changed one is compared (and then copied).
TEST_F(FsSaveChanges, UnchangedFilesAreNotRead) {
  const size_t size = 64 << 10;
  std::string bytes(size, 'a');
  for (int i = 0; i < 16; i++) ASSERT_EQ(put("save:/f" + std::to_string(i) + ".sav", bytes), 0u);
  commit_and_check("first");
  bytes[0] = 'b';
  ASSERT_EQ(put("save:/f3.sav", bytes), 0u);
  u64 before = compare_bytes.load();
  commit_and_check("one changed");
  EXPECT_LE(compare_bytes.load() - before, 2 * (u64)size);
  std::string s = save_root;
  EXPECT_EQ(plat_fs_links((s + "/f3.sav").c_str()), 1u);
  EXPECT_GE(plat_fs_links((s + "/f4.sav").c_str()), 2u);
  // The game rewrites a file with the same bytes: compared, linked, and nothing is committed.
  unsigned seq = ready_seq;
  ASSERT_EQ(put("save:/f4.sav", std::string(size, 'a')), 0u);
  before = compare_bytes.load();
  ASSERT_EQ(commit(), 0u);
  EXPECT_EQ(compare_bytes.load() - before, 2 * (u64)size);
  EXPECT_EQ(ready_seq, seq);
}

}  // namespace
