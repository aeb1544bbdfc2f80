// The save store: storage start, the save mounts, change tracking, the transactional commit and
// the swap-in of a finished commit.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/hack/hack.h"
#include "core/kernel/kern.h"
#include "cpu/hostfn.h"
#include "platform/plat_clock.h"
#include "platform/plat_file.h"
#include "sdk/fs/fs.h"
#include "sdk/fs/fs_int.h"
#include "sdk/fs/romfs.h"
#include "sdk/ov/ov_account.h"

// Keeps the game's save so that an interrupted commit leaves either the old or the new state on
// disk. The first save mount copies the newest save to a working copy, which the game changes
// between save_change_begin and save_change_end. Commit copies that to a staging folder, renames
// it to a numbered ready folder, and swap_in moves it into the place of the committed save.
// pend_lock keeps changes and commits apart, while tx_lock serializes save mounts, unmounts and
// commits. storage_init has to build the paths and run recovery before any of this.
char profile[1024];
std::atomic<u32> storage_ready;
// Filled once by storage_start, except ready_root, which is non-empty only while a finished commit
// waits to be swapped in. Readers use its first byte as that flag.
char save_root[FS_PATH], tx_root[FS_PATH], work_root[FS_PATH], new_root[FS_PATH], old_root[FS_PATH],
    backup_root[FS_PATH], ready_root[FS_PATH];
// Number of the newest ready folder. Recovery raises it to the highest number found on disk, so a
// later commit always gets a greater one and wins at the next start.
unsigned ready_seq;
// Counts M_SAVE mounts only; they share one working copy, made at 0 to 1 and deleted at 1 to 0,
// both under tx_lock.
std::atomic<int> save_mounts;
std::atomic<u32> save_dirty;
std::atomic<u64> save_changed_ns;
std::atomic<u32> save_writers;
std::atomic<u32> commit_pending;
PlatMutex pend_lock;
PlatCond pend_cv;
PlatMutex tx_lock;
std::atomic<int> tx_crash_at, tx_step, tx_dead;
std::atomic<u32> commit_failed;
std::atomic<u32> commit_count;

int (*tx_rename_fn)(const char *, const char *, int) = plat_fs_rename;
void (*tx_crash_fn)(int) = nullptr;
int (*unlock_edit_fn)(u8 *, size_t) = unlock_save;
void (*unmount_idle_fn)(void) = nullptr;
void (*commit_start_fn)(void) = nullptr;

namespace {

constexpr u64 RETRY_NS = 2000000000ull;  // a failed commit is tried again at most this often
constexpr u64 BUSY_NS = 3000000000ull;

PlatOnce storage_once;
int active_changes GUARDED_BY(pend_lock);  // changes of the working copy in flight
// Commits that found nothing to do; only the first is logged.
int quiet GUARDED_BY(pend_lock);
std::atomic<u64> last_attempt_ns;
std::atomic<int> unlock_fired;

// fmt must hold exactly one %s, filled from a. A truncated path would name a different folder, so
// it ends the process.
void form(char *out, const char *fmt, const char *a, const char *what) {
  int n = snprintf(out, FS_PATH, fmt, a);
  if (n < 0 || (size_t)n >= FS_PATH) rt_fatal("fs: %s", what);
}

// Runs once through storage_init. A profile already set by fs_host_set_profile wins over the
// configured one.
void storage_start(void *) {
  if (!profile[0]) {
    const char *p = rt_config()->profile;
    if (!p || strlen(p) >= sizeof profile) rt_fatal("fs: %s", "profile path");
    snprintf(profile, sizeof profile, "%s", p);
  }
  make_dirs(profile);
  u64 uid[2];
  account_uid(uid);
  char dir[FS_PATH];
  form(dir, "%s/save", profile, "save path");
  make_dirs(dir);
  // The high word comes first, each as 16 hex digits: uid {1, 2} gives a folder name of
  // 0000000000000002 followed by 0000000000000001.
  int n = snprintf(save_root, FS_PATH, "%s/save/%016llx%016llx", profile, (unsigned long long)uid[1],
                   (unsigned long long)uid[0]);
  if (n < 0 || (size_t)n >= FS_PATH) rt_fatal("fs: %s", "save path");
  form(tx_root, "%s/save-tx", profile, "save path");
  form(work_root, "%s/work", tx_root, "save path");
  form(backup_root, "%s/save-backup", profile, "save path");
  make_dirs(tx_root);
  make_dirs(backup_root);
  form(new_root, "%s/new", tx_root, "save path");
  form(old_root, "%s/old", tx_root, "save path");
  // Must come before save_root is created: recovery takes a missing save_root as the sign of an
  // interrupted swap, and an empty new folder would hide the old save it should restore.
  save_recover();
  if (tx_dead) return;  // a simulated crash inside the recovery: the process is gone
  make_dirs(save_root);
  // Temporary storage is emptied at each start; the cache folder below is kept.
  form(dir, "%s/temp", profile, "save path");
  if (remove_tree(dir) != 0) rt_log("fs: the old temporary storage %s is not fully deleted", dir);
  make_dirs(dir);
  form(dir, "%s/cache", profile, "save path");
  make_dirs(dir);
  // Set last, once every folder exists; from here fs_host_set_profile refuses a new profile.
  storage_ready = 1;
  rt_log("host save storage: %s", save_root);
}

bool local_user(const u64 *uid) {
  if (!uid) return false;
  u64 me[2];
  account_uid(me);
  return uid[0] == me[0] && uid[1] == me[1];
}

// Waits until no commit runs.
void wait_idle(void) {
  plat_mutex_lock(&pend_lock);
  while (commit_pending.load()) plat_cond_wait(&pend_cv, &pend_lock);
  plat_mutex_unlock(&pend_lock);
}

// Claims the commit: waits for a running one, then tests the save and marks the commit running
// in the same step, so two callers never both start one. 0 when nothing is to be committed.
int claim_commit(void) {
  plat_mutex_lock(&pend_lock);
  while (commit_pending.load()) plat_cond_wait(&pend_cv, &pend_lock);
  if (!save_dirty.load()) {
    bool first = quiet++ == 0;
    plat_mutex_unlock(&pend_lock);
    if (first) rt_log("fs commit save: nothing changed (logged once)");
    return 0;
  }
  // From here save_change_begin blocks. Each claim that returns 1 must be followed by commit_run,
  // the one place that clears the flag again; otherwise every waiter hangs.
  commit_pending = 1;
  save_writers.fetch_add(1);
  plat_mutex_unlock(&pend_lock);
  return 1;
}

void commit_thread(void *) { (void)commit_run(); }  // its failures are logged and retried by the flush

void ov_mount_save(Cpu *c) {
  const char *name = arg_p<const char>(c, 0);
  storage_init();
  if (!local_user(arg_p<const u64>(c, 1))) {
    ret_x(c, FS_NO_STORAGE);
    return;
  }
  plat_mutex_lock(&tx_lock);
  bool fresh = save_mounts.load() == 0;
  if (fresh) {
    // A waiting finished commit is newer than save_root, so starting from save_root would lose it.
    const char *newest = ready_root[0] ? ready_root : save_root;
    int nf = 0, nl = 0;
    u64 bytes = 0;
    // The copy need not be durable (0), because recovery deletes any working copy at the next
    // start.
    if (remove_tree(work_root) != 0 || copy_tree(newest, work_root, nullptr, 0, &nf, &nl, &bytes) != 0)
      rt_fatal("fs: cannot make the save working copy");
    rt_log("host save working copy: %d files, %.1f MiB", nf, (double)bytes / 1048576.0);
    save_track_reset(1);
  }
  u32 r = mount_add(name, M_SAVE, work_root);
  if (r == FS_OK) {
    save_mounts.fetch_add(1);
  } else if (fresh) {
    // The mount table refused the first mount, so the copy just made has no user and is taken
    // back.
    save_track_reset(0);
    if (remove_tree(work_root) != 0) rt_log("fs: save working copy not fully deleted (a file still open?)");
  }
  plat_mutex_unlock(&tx_lock);
  ret_x(c, r);
}

// Mounts the committed folder directly and does not count in save_mounts, so it needs no working
// copy.
void ov_mount_save_ro(Cpu *c) {
  storage_init();
  if (arg_x(c, 1) != FS_APP_ID || !local_user(arg_p<const u64>(c, 2))) {
    ret_x(c, FS_NO_STORAGE);
    return;
  }
  ret_x(c, mount_add(arg_p<const char>(c, 0), M_SAVE_RO, save_root));
}

// Answers from the two ids alone; the disk need not be asked because storage_start creates
// save_root.
void ov_save_exists(Cpu *c) {
  storage_init();
  ret_x(c, arg_x(c, 0) == FS_APP_ID && local_user(arg_p<const u64>(c, 1)) ? 1 : 0);
}

// M_FREE stands for a null or unknown name. The answer can be outdated once the lock is dropped,
// which is why ov_unmount searches again under the exclusive lock.
int mount_kind(const char *name) {
  int kind = M_FREE;
  if (!name) return kind;
  plat_mutex_lock_shared(&fs_lock);
  for (int i = 0; i < FS_MOUNTS; i++)
    if (mounts[i].kind != M_FREE && strcmp(mounts[i].name, name) == 0) kind = mounts[i].kind;
  plat_mutex_unlock_shared(&fs_lock);
  return kind;
}

void ov_unmount(Cpu *c) {
  const char *name = arg_p<const char>(c, 0);
  wait_idle();
  if (unmount_idle_fn) unmount_idle_fn();
  // The last save mount ends with a failed commit pending: one more try before the working
  // copy goes.
  if (commit_failed.load() && save_dirty.load() && save_mounts.load() == 1 && mount_kind(name) == M_SAVE) {
    rt_log("fs: the save's last commit failed; committing again before Unmount");
    if (claim_commit()) (void)commit_run();
  }
  // A commit that slipped in after wait_idle either finishes before this lock is granted or later
  // finds save_mounts at 0 and does nothing. The order tx_lock, then fs_lock, is fixed.
  plat_mutex_lock(&tx_lock);
  plat_mutex_lock(&fs_lock);
  int kind = M_FREE;
  for (int i = 0; i < FS_MOUNTS; i++)
    if (name && mounts[i].kind != M_FREE && strcmp(mounts[i].name, name) == 0) {
      kind = mounts[i].kind;
      mounts[i] = Mount{};
      break;
    }
  plat_mutex_unlock(&fs_lock);
  // fetch_sub returns the old value, so 1 means this was the last save mount and the working copy
  // goes with it.
  if (kind == M_SAVE && save_mounts.fetch_sub(1) == 1) {
    if (save_dirty.exchange(0)) {
      if (commit_failed.load())
        rt_log("fs: save unmounted after a failed commit; its changes are lost");
      else
        rt_log("fs: save unmounted without Commit; changes discarded");
    }
    save_track_reset(0);
    if (remove_tree(work_root) != 0) rt_log("fs: save working copy not fully deleted (a file still open?)");
  }
  plat_mutex_unlock(&tx_lock);
  if (kind != M_FREE) {
    rt_log("fs unmount %s", name);
    return;
  }
  // Mounts that the romfs code owns are not in this table, so it is asked with "name:". The limit
  // of 31 keeps the probe within its 40 bytes.
  size_t n = name ? strlen(name) : 0;
  if (n >= 1 && n <= 31) {
    char probe[40];
    snprintf(probe, sizeof probe, "%s:", name);
    if (romfs_owns(probe)) return;
  }
  rt_fatal("fs: unmount of unknown mount %s", name ? name : "(null)");
}

void ov_commit(Cpu *c) {
  const char *name = arg_p<const char>(c, 0);
  int kind = mount_kind(name);
  if (kind == M_FREE) {
    ret_x(c, FS_NOT_FOUND);
    return;
  }
  if (kind != M_SAVE) {
    // The shared lock keeps every file open while it is flushed.
    plat_mutex_lock_shared(&fs_lock);
    // Rows do not say which mount they belong to, so each file open for writing is flushed,
    // whatever mount was named.
    for (int i = 0; i < FS_FILES; i++)
      if (fs_files[i].h && (fs_files[i].mode & FS_OPEN_WRITE)) (void)plat_file_fsync(fs_files[i].h);
    plat_mutex_unlock_shared(&fs_lock);
    ret_x(c, FS_OK);
    return;
  }
  // A save without changes counts as committed.
  if (!claim_commit()) {
    ret_x(c, FS_OK);
    return;
  }
  if (!plat_thread_spawn(commit_thread, nullptr, "save commit", 0)) {
    // The claim is already held, so the commit has to run here. Only on this path does the game
    // see the commit's own result; otherwise it gets FS_OK at once and a failure shows in the log
    // and commit_failed.
    rt_log("fs: cannot start the save commit thread; committing on the game thread");
    ret_x(c, commit_run());
    return;
  }
  ret_x(c, FS_OK);
}

// ExitProcess: the last flush retries a failed commit at once.
int exit_flush(void) { return save_flush(1); }

// The constructor runs during static initialization, which installs the exit flush without any
// call from elsewhere.
struct ExitHook {
  ExitHook() { kern_exit_flush = exit_flush; }
} exit_hook;

}  // namespace

// Later calls return without work until fs_test_reset arms the once-flag again.
void storage_init(void) { plat_once(&storage_once, storage_start, nullptr); }

// Only useful before the first storage use, since all roots are derived from the profile once.
void fs_host_set_profile(const char *dir) {
  if (storage_ready.load()) rt_fatal("fs_host_set_profile after the first storage use");
  if (!dir || strlen(dir) >= sizeof profile) rt_fatal("fs: %s", "profile path");
  snprintf(profile, sizeof profile, "%s", dir);
}

// Every begin needs its end, or commit_run waits forever. A thread must not begin a second change
// inside its first: if a commit is claimed in between, the begin waits for the commit and the
// commit for the open change.
void save_change_begin(void) {
  plat_mutex_lock(&pend_lock);
  while (commit_pending.load()) plat_cond_wait(&pend_cv, &pend_lock);
  active_changes++;
  // Dirty from the start of the change: a Commit called meanwhile commits it.
  save_dirty = 1;
  plat_mutex_unlock(&pend_lock);
  save_track_begin();
}

void save_change_end(void) {
  // The record is completed before the count drops, because at zero a waiting commit goes on and
  // relies on it.
  save_track_end();
  save_changed_ns = plat_now_ns();
  save_dirty = 1;
  plat_mutex_lock(&pend_lock);
  if (--active_changes == 0) plat_cond_broadcast(&pend_cv);
  plat_mutex_unlock(&pend_lock);
}

// Records no path, so the next commit compares every file.
void save_touched(void) {
  save_change_begin();
  save_change_end();
}

// With tx_crash_at = 2 the first call counts step 1 and returns 0, the second sets tx_dead and
// returns 1, and later calls return 1 without counting. At 0 nothing is counted.
int tx_crash_point(void) {
  if (tx_dead.load()) return 1;
  int at = tx_crash_at.load();
  if (at <= 0) return 0;
  int step = ++tx_step;
  if (step != at) return 0;
  tx_dead = 1;
  if (tx_crash_fn) tx_crash_fn(step);
  return 1;
}

// Returns 0 when no finished commit is left waiting, -1 when it still waits or a crash point
// fired. The commit itself is already made, so callers do not treat -1 as a failed commit.
int swap_in(void) {
  if (!ready_root[0]) return 0;
  // Clears old_root first, since the committed save is about to be renamed to that path.
  rotate_backup();
  if (tx_dead.load()) return -1;
  if (plat_fs_kind(save_root) != PLAT_FS_MISSING) {
    // Few tries, because nothing has moved yet and giving up leaves both saves in place. The next
    // rename gets 40, as save_root is missing until it succeeds.
    int rc = tx_rename(save_root, old_root, 4);
    if (rc != PLAT_FS_OK) {
      char why[512] = "";
      plat_fs_busy_reason(save_root, why, sizeof why);
      rt_log("fs: save commit: the committed save cannot be replaced (%s); the commit waits in %s and the "
             "next Commit or start retries",
             why[0] ? why : "a file in it is in use", ready_root);
      return -1;
    }
  }
  if (tx_crash_point()) return -1;
  if (tx_rename(ready_root, save_root, 40) == PLAT_FS_OK) {
    ready_root[0] = 0;
    if (tx_crash_point()) return -1;
    rotate_backup();
    return 0;
  }
  rt_log("fs: save commit: cannot move the finished commit to the committed save; it waits in %s", ready_root);
  // Puts the replaced save back so that save_root exists again; ready_root keeps its value, so the
  // newest save is still found there.
  if (tx_rename(old_root, save_root, 40) != PLAT_FS_OK)
    rt_log("fs: save commit: the replaced save stays in %s; the next start restores it", old_root);
  return -1;
}

namespace {

// The commit proper, under tx_lock; 1 when it failed, -1 when there was no working copy to commit.
int commit_locked(u64 t0) REQUIRES(tx_lock) {
  if (save_mounts.load() == 0) {
    // The last Unmount came between this commit's claim and its start and discarded the working
    // copy, as the game asked: nothing is left to commit, and nothing failed. An earlier failure
    // stays what it was.
    rt_log("fs commit save: the save was unmounted before the commit ran; nothing to commit");
    return -1;
  }
  // The base is the newest save, waiting or swapped in; unchanged files are linked to it instead
  // of written again. Without a base every file is copied.
  const char *base = ready_root[0] ? ready_root : save_root;
  if (plat_fs_kind(base) != PLAT_FS_DIR) base = nullptr;
  int nf = 0, nl = 0;
  u64 bytes = 0;
  int rc = remove_tree(new_root) == 0 ? copy_tree(work_root, new_root, base, 1, &nf, &nl, &bytes, 1) : -1;
  // After a simulated crash the 0 does not mean success; commit_run looks at tx_dead to tell them
  // apart.
  if (tx_dead.load()) return 0;
  if (rc != 0) {
    rt_log("fs: save commit: copying the working copy failed; the newest save is unchanged");
    (void)remove_tree(new_root);  // a leftover staging copy is removed by the next commit or start
    return 1;
  }
  if (tx_crash_point()) return 0;
  // Equal counts alone do not prove equality: if one of 10 files was deleted, 9 of 9 are linked
  // and yet the tree differs, so same_tree has to agree.
  if (base && nl == nf && same_tree(new_root, base)) {
    (void)remove_tree(new_root);  // as above
    save_dirty = 0;
    save_track_committed();
    // Still needed with nothing changed, as an earlier finished commit may be waiting for its
    // swap.
    int s = swap_in();
    if (!tx_dead.load())
      rt_log("fs commit save: %d files, none changed, in %.0f ms%s", nf, (double)(plat_now_ns() - t0) / 1e6,
             s < 0 ? "; the newest save waits in save-tx" : "");
    return 0;
  }
  char next[FS_PATH];
  // With ready_seq at 41 the folder is ready-0000000042. This rename is the commit point: before
  // it, recovery throws the staging copy away; after it, recovery completes the commit.
  int n = snprintf(next, sizeof next, "%s/ready-%010u", tx_root, ready_seq + 1);
  if (n < 0 || (size_t)n >= sizeof next || tx_rename(new_root, next, 40) != PLAT_FS_OK) {
    rt_log("fs: save commit: cannot finish the staging copy; the newest save is unchanged");
    (void)remove_tree(new_root);  // as above
    return 1;
  }
  // From here the commit is made: the ready folder holds it, whatever happens to the swap-in.
  ready_seq++;
  // The older waiting commit may go only now that the new one, which holds the whole save, has its
  // final name.
  if (ready_root[0] && remove_tree(ready_root) != 0)
    rt_log("fs: save commit: the older finished commit %s is not fully deleted", ready_root);
  snprintf(ready_root, sizeof ready_root, "%s", next);
  // Cleared only after the rename, so a failed commit stays dirty. No change can be lost here,
  // because new ones wait until commit_pending is cleared.
  save_dirty = 0;
  save_track_committed();
  if (tx_crash_point()) return 0;
  int s = swap_in();
  if (tx_dead.load()) return 0;
  char unflushed[160] = "";
  if (tx_unflushed)
    snprintf(unflushed, sizeof unflushed, "; a folder flush failed (OS error %d): a power loss may undo it",
             tx_unflushed);
  rt_log("fs commit save: %d files, %d changed (%.1f MiB written), %d unchanged linked, in %.0f ms%s%s", nf, nf - nl,
         (double)bytes / 1048576.0, nl, (double)(plat_now_ns() - t0) / 1e6, s < 0 ? "; waits in save-tx" : "",
         unflushed);
  return 0;
}

}  // namespace

// The caller must hold a claim from claim_commit; this function gives it back at the end on every
// outcome.
u32 commit_run(void) {
  // Changes already in flight end first; new ones wait for the commit (commit_pending is set).
  plat_mutex_lock(&pend_lock);
  while (active_changes) plat_cond_wait(&pend_cv, &pend_lock);
  plat_mutex_unlock(&pend_lock);
  if (commit_start_fn) commit_start_fn();
  plat_mutex_lock(&tx_lock);
  commit_count.fetch_add(1);
  u64 t0 = plat_now_ns();
  tx_dead = 0;
  tx_step = 0;
  tx_unflushed = 0;
  last_attempt_ns = t0;
  // Above 0 is a failure, below 0 means the save was unmounted first and leaves commit_failed as
  // it was, and 0 is success unless tx_dead is set.
  int outcome = commit_locked(t0);
  int failed = outcome > 0;
  if (failed) {
    commit_failed = 1;
    rt_log("fs: save commit FAILED; the save stays uncommitted and is committed again at the next flush");
  } else if (outcome < 0) {
  } else if (!tx_dead.load()) {
    commit_failed = 0;
  } else {
    save_track_path(work_root);  // a simulated crash: whatever comes next compares every file
  }
  plat_mutex_unlock(&tx_lock);
  save_writers.fetch_sub(1);
  plat_mutex_lock(&pend_lock);
  // Cleared under pend_lock, so a thread that has just tested the flag cannot miss the wake-up.
  commit_pending = 0;
  plat_cond_broadcast(&pend_cv);
  plat_mutex_unlock(&pend_lock);
  return failed ? FS_INVALID : FS_OK;
}

// Returns 1 when no failed commit is outstanding, else 0. It retries failures only; changes the
// game has not committed yet are left alone.
int save_flush(int force) {
  wait_idle();
  if (!commit_failed.load()) return 1;
  u64 now = plat_now_ns();
  // After an attempt at 10.0 s, an unforced call at 11.5 s does nothing and one at 12.0 s retries.
  // Without a save mount there is no working copy left to commit.
  if (save_dirty.load() && save_mounts.load() > 0 && (force || now - last_attempt_ns.load() >= RETRY_NS)) {
    rt_log("fs: committing the save again after a failed commit");
    if (claim_commit()) (void)commit_run();  // the outcome is commit_failed
  }
  return commit_failed.load() ? 0 : 1;
}

int fs_save_flush(void) { return save_flush(0); }

// Busy while a commit is claimed or running, and for 3 seconds after the last finished change if
// it is uncommitted. The time limit keeps a game that never commits from looking busy forever.
int fs_save_busy(void) {
  if (save_writers.load() > 0) return 1;
  return save_dirty.load() && plat_now_ns() - save_changed_ns.load() < BUSY_NS;
}

void unlock_on_open(const char *host_path, int kind) {
  size_t n = strlen(host_path);
  // The suffix is 16 characters long, so the length test also keeps the pointer inside the string.
  if (n < 16 || strcmp(host_path + n - 16, "Play/account.sav") != 0) return;
  // The exchange comes last, so the flag is taken only when the option is on, and of several
  // threads opening the file just one goes on.
  if (unlock_fired.load() || !cfg_bool("KZV_UNLOCK_ALL") || unlock_fired.exchange(1)) return;
  if (kind != M_SAVE) {
    rt_log("unlock: account.sav opened from a read-only mount: not edited");
    return;
  }
  u64 size = 0;
  char *bytes = plat_file_read(host_path, &size);
  if (!bytes) {
    rt_log("unlock: cannot read %s: %s", host_path, plat_file_read_error());
    return;
  }
  // The edit is a change of the working copy like the game's own, so the next commit takes it.
  save_change_begin();
  if (unlock_edit_fn(reinterpret_cast<u8 *>(bytes), (size_t)size) > 0 &&
      !plat_file_write_atomic(host_path, bytes, (size_t)size))
    rt_log("unlock: cannot write %s", host_path);
  // Recorded between begin and end even when nothing was written; an unrecorded change would make
  // the next commit compare every file.
  save_track_path(host_path);
  save_change_end();
  free(bytes);
}

void fs_test_reset(void) NO_THREAD_SAFETY_ANALYSIS {  // single-threaded by contract
  for (int i = 0; i < FS_MOUNTS; i++) mounts[i] = Mount{};
  for (int i = 0; i < FS_FILES; i++) {
    if (fs_files[i].h) plat_file_close(fs_files[i].h);
    free(fs_files[i].path);
    fs_files[i] = FsFile{};
  }
  for (int i = 0; i < FS_DIRS; i++) {
    // Wraps the row's entries in a Listing so that listing_free can release them.
    Listing l{fs_dirs[i].e, fs_dirs[i].n, fs_dirs[i].n};
    listing_free(&l);
    fs_dirs[i] = FsDir{};
  }
  for (int i = 0; i < FS_CACHE_LISTS; i++) {
    free(cache_lists[i]);
    cache_lists[i] = nullptr;
  }
  // Lets storage_start run again for the next profile; its recovery sets ready_seq and ready_root
  // anew from disk.
  storage_once.state = 0;
  storage_ready = 0;
  profile[0] = 0;
  ready_root[0] = 0;
  ready_seq = 0;
  save_mounts = 0;
  save_dirty = 0;
  save_changed_ns = 0;
  save_writers = 0;
  commit_pending = 0;
  commit_failed = 0;
  active_changes = 0;
  quiet = 0;
  last_attempt_ns = 0;
  unlock_fired = 0;
  tx_crash_at = 0;
  tx_step = 0;
  tx_dead = 0;
  remove_failed[0] = 0;
  remove_error = 0;
  tx_rename_fn = plat_fs_rename;
  tx_crash_fn = nullptr;
  unlock_edit_fn = unlock_save;
  unmount_idle_fn = nullptr;
  commit_start_fn = nullptr;
  tx_unflushed = 0;
  save_track_reset(0);
}

// The mangled names encode the parameter types and so fix the argument numbers the handlers read:
// the read-only mount takes the name, the application id and the user id as 0, 1 and 2.
HOST_OVERRIDE("_ZN2vz2fs13MountSaveDataEPKcRKNS_7account3UidE", ov_mount_save);
HOST_OVERRIDE("_ZN2vz2fs21MountSaveDataReadOnlyEPKcNS_13ApplicationIdERKNS_7account3UidE", ov_mount_save_ro);
HOST_OVERRIDE("_ZN2vz2fs18IsSaveDataExistingENS_13ApplicationIdERKNS_7account3UidE", ov_save_exists);
HOST_OVERRIDE("_ZN2vz2fs7UnmountEPKc", ov_unmount);
HOST_OVERRIDE("_ZN2vz2fs6CommitEPKc", ov_commit);
