// The save store's start-up recovery and the rotation of replaced saves into save-backup.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/base/host.h"
#include "platform/plat_clock.h"
#include "platform/plat_sys.h"
#include "sdk/fs/fs_int.h"

namespace {

constexpr size_t TS_LEN = 19;  // "YYYYMMDD-HHMMSS-mmm"

// The number of a "ready-<digits>" name, 0 for anything else (and for ready-0).
unsigned ready_number(const char *name) {
  if (strncmp(name, "ready-", 6) != 0 || !name[6]) return 0;
  u64 v = 0;
  for (const char *p = name + 6; *p; p++) {
    if (*p < '0' || *p > '9') return 0;
    v = v * 10 + (u64)(*p - '0');
    if (v > 0xFFFFFFFFull) return 0;
  }
  return (unsigned)v;
}

int name_cmp(const void *a, const void *b) { return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)); }

bool exists(const char *p) { return plat_fs_kind(p) != PLAT_FS_MISSING; }

}  // namespace

int backup_names(char names[64][48]) {
  Listing l{};
  int n = 0;
  if (listing_host(backup_root, &l) == PLAT_FS_OK) {
    for (int i = 0; i < l.n && n < 64; i++) {
      const char *s = l.e[i].name;
      if (l.e[i].kind == 1 && s[0] >= '0' && s[0] <= '9' && strlen(s) < 48) snprintf(names[n++], 48, "%s", s);
    }
  }
  listing_free(&l);
  qsort(names, (size_t)n, 48, name_cmp);
  return n;
}

namespace {

// Keeps the 3 newest backups.
void trim_backups(char names[64][48]) {
  int n = backup_names(names);
  for (int i = 0; i + 3 < n; i++) {
    char *p = fs_join(backup_root, names[i]);
    if (remove_tree(p) != 0) rt_log("fs: the old backup %s is not fully deleted", p);
    free(p);
  }
}

}  // namespace

void rotate_backup(void) {
  static char names[64][48];  // only under tx_lock or in the one-time start
  // Also without a replaced save: a crash between a move and the trim left one backup too many.
  if (!exists(old_root)) {
    trim_backups(names);
    return;
  }
  int n = backup_names(names);
  u64 ns = plat_unix_time_ns();
  struct tm tm {};
  if (!plat_gmtime((i64)(ns / 1000000000ull), &tm)) tm = {};  // a clock beyond the year 3000: the counter orders it
  char name[48];
  snprintf(name, sizeof name, "%04d%02d%02d-%02d%02d%02d-%03u", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
           tm.tm_hour, tm.tm_min, tm.tm_sec, (unsigned)(ns / 1000000ull % 1000));
  if (n > 0 && strcmp(name, names[n - 1]) <= 0 && strlen(names[n - 1]) >= strlen(name)) {
    // The same millisecond, or a clock set back: the newest name with the next free counter.
    const char *newest = names[n - 1];
    unsigned k = 0;
    if (sscanf(newest + TS_LEN, "-%u", &k) != 1) k = 0;
    for (k = k + 1; k < 100000; k++) {
      snprintf(name, sizeof name, "%.*s-%03u", (int)TS_LEN, newest, k);
      if (strcmp(name, newest) > 0) break;
    }
  }
  char *dst = fs_join(backup_root, name);
  if (tx_rename(old_root, dst, 40) != PLAT_FS_OK) {
    rt_log("fs: cannot move the replaced save to save-backup; deleted");
    if (remove_tree(old_root) != 0) rt_log("fs: the replaced save %s is not fully deleted", old_root);
  }
  free(dst);
  if (tx_crash_point()) return;
  trim_backups(names);
}

void save_recover(void) {
  tx_step = 0;
  tx_dead = 0;
  // Only the newest finished commit counts: it holds the state of every older one.
  Listing l{};
  unsigned best = 0;
  const char *best_name = nullptr;
  if (listing_host(tx_root, &l) == PLAT_FS_OK) {
    for (int i = 0; i < l.n; i++) {
      unsigned v = l.e[i].kind == 1 ? ready_number(l.e[i].name) : 0;
      if (v > best) {
        best = v;
        best_name = l.e[i].name;
      }
    }
    for (int i = 0; i < l.n; i++) {
      unsigned v = l.e[i].kind == 1 ? ready_number(l.e[i].name) : 0;
      if (v && v != best) {
        char *p = fs_join(tx_root, l.e[i].name);
        if (remove_tree(p) != 0) rt_log("fs: the older finished commit %s is not fully deleted", p);
        free(p);
        if (tx_crash_point()) {
          listing_free(&l);
          return;
        }
      }
    }
  }
  if (best > ready_seq) ready_seq = best;
  ready_root[0] = 0;
  if (best_name) snprintf(ready_root, FS_PATH, "%s/%s", tx_root, best_name);
  listing_free(&l);
  bool S = exists(save_root), N = exists(new_root), O = exists(old_root), R = ready_root[0] != 0;
  const char *outcome = "nothing to recover";
  // A commit is finished only by its rename to a ready folder: the staging copy is never used.
  if (N) {
    if (remove_tree(new_root) != 0) rt_fatal("fs: cannot delete an unfinished save commit");
    outcome = "rolled back an unfinished commit";
    if (tx_crash_point()) return;
  }
  if (!S && !R && O) {
    if (tx_rename(old_root, save_root, 40) != PLAT_FS_OK) rt_fatal("fs: cannot roll back an interrupted save commit");
    outcome = "rolled back an interrupted commit";
    if (tx_crash_point()) return;
  } else if (!S && !R) {
    if (N) rt_log("fs: no committed save and only an unfinished commit; the save starts empty");
  } else if (O) {
    outcome = "moved the save an interrupted commit replaced to save-backup";
  }
  rotate_backup();
  if (tx_dead.load()) return;
  if (R) {
    int s = swap_in();
    if (tx_dead.load()) return;
    outcome = s == 0 ? "completed a finished commit" : "a finished commit still waits in save-tx; the game loads it from there";
  }
  if (exists(work_root)) {
    int rc = remove_tree(work_root);
    for (int i = 0; rc != 0 && i < 40; i++) {
      plat_sleep_ms(50);
      remove_failed[0] = 0;
      rc = remove_tree(work_root);
    }
    if (rc != 0)
      rt_fatal("fs: cannot delete the old save working copy: %s (OS error %d)", remove_failed, remove_error);
    if (strcmp(outcome, "nothing to recover") == 0)
      outcome = "deleted the last run's working copy (changes after its last Commit)";
    if (tx_crash_point()) return;
  }
  rt_log("host save recovery: %s", outcome);
}
