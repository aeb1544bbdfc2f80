// A crash at every step of a commit, and at every step of the recovery after it: each runs in a
// child process that ends at the crash point; the next start must find the save wholly old or
// wholly new, with no staging folders left and the backups rotated.
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/sdk/fs/fs_game.h"

namespace {

constexpr int CRASHED = 42;

void crash_here(int) { _exit(CRASHED); }

// One generation of the save: every file holds the generation number.
const char *const kFiles[] = {"tx_a.sav", "tx_b.sav", "d/tx_c.sav"};

class FsCrash : public FsGameTest {
 protected:
  // Starts the store in a child with the given recovery crash step (0: none); the child's exit
  // code, CRASHED when it ended at the crash point.
  int start_in_child(int crash_at) {
    ChildResult r = run_in_child([&] {
      fs_test_reset();
      fs_account_profile();
      fs_host_set_profile(dir.c_str());
      tx_crash_fn = crash_here;
      tx_crash_at = crash_at;
      storage_init();
    });
    EXPECT_EQ(r.signal, 0) << r.output;
    return r.exit_code;
  }
  // In a child: a save of generation 1 committed, generation 2 written and committed with a
  // crash at the given commit step (and a backup history of `history` earlier commits).
  int commit_in_child(int crash_at, int history) {
    ChildResult r = run_in_child([&] {
      fs_test_reset();
      fs_account_profile();
      fs_host_set_profile(dir.c_str());
      if (mount_save() != 0) _exit(3);
      if (fs_call(fsym::CreateDirectory, "save:/d") != 0) _exit(3);
      for (int g = 0; g <= history; g++) {
        for (const char *f : kFiles)
          if (put(std::string("save:/") + f, std::string(100 + g, '1')) != 0) _exit(3);
        if (commit() != 0) _exit(3);
      }
      for (const char *f : kFiles)
        if (put(std::string("save:/") + f, "22") != 0) _exit(3);
      tx_crash_fn = crash_here;
      tx_crash_at = crash_at;
      commit();
      _exit(0);
    });
    EXPECT_EQ(r.signal, 0) << r.output;
    return r.exit_code;
  }
  // The committed save on the host: 1 (old), 2 (new) or -1 (missing or mixed).
  int generation() {
    int g = 0;
    for (const char *f : kFiles) {
      std::string s = host_read(std::string(save_root) + "/" + f);
      int v = s == "22" ? 2 : (s.size() >= 100 && s[0] == '1') ? 1 : -1;
      if (g && v != g) return -1;
      g = v;
    }
    return g;
  }
  void expect_clean(const std::string &where) {
    EXPECT_FALSE(host_exists(new_root)) << where;
    EXPECT_FALSE(host_exists(old_root)) << where;
    EXPECT_FALSE(host_exists(work_root)) << where;
    EXPECT_TRUE(ready_folders().empty()) << where;
    EXPECT_LE(backups().size(), 3u) << where;
  }
  // The paths of the store for the parent's checks; the store itself runs only in the children,
  // so nothing here repairs what they left.
  void paths() {
    snprintf(save_root, FS_PATH, "%s/save/%016llx%016llx", dir.c_str(), (unsigned long long)uid[1],
             (unsigned long long)uid[0]);
    snprintf(tx_root, FS_PATH, "%s/save-tx", dir.c_str());
    snprintf(work_root, FS_PATH, "%s/work", tx_root);
    snprintf(new_root, FS_PATH, "%s/new", tx_root);
    snprintf(old_root, FS_PATH, "%s/old", tx_root);
    snprintf(backup_root, FS_PATH, "%s/save-backup", dir.c_str());
  }
  void fresh(const std::string &name) {
    dir = test_dir("fs_crash_" + name);
    fs_test_reset();
    fs_account_profile();
    fs_host_set_profile(dir.c_str());
  }
};

TEST_F(FsCrash, EveryCommitStepRecoversOldOrNew) {
  int points = 0, olds = 0, news = 0;
  for (int step = 1; step < 64; step++) {
    fresh("c" + std::to_string(step));
    int code = commit_in_child(step, 4);
    ASSERT_TRUE(code == 0 || code == CRASHED) << "step " << step << " exit " << code;
    ASSERT_EQ(start_in_child(0), 0) << "step " << step;
    paths();
    int g = generation();
    EXPECT_TRUE(g == 1 || g == 2) << "commit crash at step " << step << ": mixed or missing save";
    if (code == 0) {
      EXPECT_EQ(g, 2) << "a commit that ran to its end";
      points = step - 1;
      break;
    }
    (g == 1 ? olds : news)++;
    expect_clean("commit crash at step " + std::to_string(step));
    EXPECT_EQ(backups().size(), 3u) << "step " << step;
  }
  // Three files copied, the staging copy, ready, the move to old, the swap, the rotation.
  EXPECT_GE(points, 7);
  EXPECT_GE(olds, 1);
  EXPECT_GE(news, 1);
}

TEST_F(FsCrash, EveryRecoveryStepAfterEveryCommitStep) {
  int recoveries = 0;
  for (int step = 1; step < 64; step++) {
    fresh("r" + std::to_string(step));
    int code = commit_in_child(step, 1);
    if (code == 0) break;
    ASSERT_EQ(code, CRASHED);
    // Snapshot what the crash left, so every recovery step starts from it.
    std::string base = dir;
    for (int rstep = 1; rstep < 64; rstep++) {
      dir = base + "-" + std::to_string(rstep);
      ASSERT_EQ(remove_tree(dir.c_str()), 0);
      int nf = 0, nl = 0;
      u64 bytes = 0;
      ASSERT_EQ(copy_tree(base.c_str(), dir.c_str(), nullptr, 0, &nf, &nl, &bytes), 0);
      int rc = start_in_child(rstep);
      ASSERT_TRUE(rc == 0 || rc == CRASHED) << "recovery exit " << rc;
      if (rc == CRASHED) ASSERT_EQ(start_in_child(0), 0);
      paths();
      std::string where = "commit step " + std::to_string(step) + ", recovery step " + std::to_string(rstep);
      int g = generation();
      EXPECT_TRUE(g == 1 || g == 2) << where;
      expect_clean(where);
      recoveries++;
      if (rc == 0) break;
    }
    dir = base;
  }
  EXPECT_GE(recoveries, 10);
}

}  // namespace

namespace {

// The same crash table in one process, as the self-test runs it: at the crash point the commit
// stops touching the folders (tx_dead), and a simulated restart drops the save mounts and runs
// the recovery.
class FsCrashInProcess : public FsGameTest {
 protected:
  void restart() NO_THREAD_SAFETY_ANALYSIS {  // fs_lock is held exactly as the self-test holds it
    plat_mutex_lock(&fs_lock);
    for (Mount &m : mounts)
      if (m.kind == M_SAVE) m = Mount{};
    plat_mutex_unlock(&fs_lock);
    tx_dead = 0;
    tx_crash_at = 0;
    save_mounts = 0;
    save_dirty = 0;
    save_recover();
    ASSERT_EQ(mount_save(), 0u);
  }
  int gen(const char *path) {
    std::string s = get(path);
    if (s == "<missing>") return -1;
    for (char c : s)
      if (c != s[0]) return -2;
    return s.empty() ? -2 : (u8)s[0];
  }
};

TEST_F(FsCrashInProcess, EveryCommitStepIsAtomic) {
  ASSERT_EQ(mount_save(), 0u);
  int last = 1, kept = 1, points = 0, olds = 0, news = 0;
  ASSERT_EQ(put("save:/tx_a.sav", std::string(4096, (char)last)), 0u);
  ASSERT_EQ(put("save:/tx_b.sav", std::string(4096, (char)last)), 0u);
  ASSERT_EQ(commit(), 0u);
  for (int step = 1; step < 64; step++) {
    last++;
    ASSERT_EQ(put("save:/tx_a.sav", std::string(4096, (char)last)), 0u);
    ASSERT_EQ(put("save:/tx_b.sav", std::string(4096, (char)last)), 0u);
    tx_crash_at = step;
    ASSERT_EQ(commit(), 0u);
    tx_crash_at = 0;
    if (!tx_dead.load()) {
      EXPECT_EQ(committed("tx_a.sav"), std::string(4096, (char)last));
      points = step - 1;
      break;
    }
    restart();
    int a = gen("save:/tx_a.sav"), b = gen("save:/tx_b.sav");
    if (a == last && b == last) {
      kept = last;
      news++;
    } else {
      olds++;
    }
    EXPECT_TRUE(a == kept && b == kept) << "step " << step << ": tx_a " << a << ", tx_b " << b << " (old " << kept
                                        << ", new " << last << ")";
    EXPECT_FALSE(host_exists(new_root)) << step;
    EXPECT_FALSE(host_exists(old_root)) << step;
    EXPECT_TRUE(ready_folders().empty()) << step;
  }
  EXPECT_GE(points, 4);
  EXPECT_GE(olds, 1);
  EXPECT_GE(news, 1);
  EXPECT_EQ(backups().size(), 3u);
}

}  // namespace
