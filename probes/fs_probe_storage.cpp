// --probe-fs, the writable storages: save data with transactional commits in a temporary player
// profile (a crash at every commit step followed by a simulated restart), then temporary and
// cache storage.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/memory/memory.h"
#include "platform/platform.h"
#include "probes/fs_probe_int.h"
#include "sdk/fs/fs.h"
#include "sdk/fs/fs_int.h"
#include "sdk/ov/ov_account.h"

namespace probe_fs_detail {

namespace {

// The title whose save the cases expect to exist. kAppId + 0x1000 serves as a title without one,
// so IsSaveDataExisting and the read-only mount must both refuse it.
constexpr u64 kAppId = 0x0400B7E90A3D2000ull;
constexpr u64 kData = 64 << 10;

// fs_call finds an override by its exact mangled name, and the name encodes the parameter types.
// Arguments go to call() in that order: kSize, for example, takes the out pointer before the
// handle, while kSetSize starts with the handle.
const char kOpen[] = "_ZN2vz2fs8OpenFileEPNS0_10FileHandleEPKci";
const char kSize[] = "_ZN2vz2fs11GetFileSizeEPlNS0_10FileHandleE";
const char kClose[] = "_ZN2vz2fs9CloseFileENS0_10FileHandleE";
const char kType[] = "_ZN2vz2fs12GetEntryTypeEPNS0_18DirectoryEntryTypeEPKc";
// This overload stores the number of bytes read through its first argument, so it can report a
// short read. kReadExact has no such output.
const char kRead[] = "_ZN2vz2fs8ReadFileEPmNS0_10FileHandleElPvm";
const char kReadExact[] = "_ZN2vz2fs8ReadFileENS0_10FileHandleElPvm";
const char kWrite[] = "_ZN2vz2fs9WriteFileENS0_10FileHandleElPKvmRKNS0_11WriteOptionE";
const char kSetSize[] = "_ZN2vz2fs11SetFileSizeENS0_10FileHandleEl";
const char kFlush[] = "_ZN2vz2fs9FlushFileENS0_10FileHandleE";
const char kCreate[] = "_ZN2vz2fs10CreateFileEPKcl";
const char kDelete[] = "_ZN2vz2fs10DeleteFileEPKc";
const char kRename[] = "_ZN2vz2fs10RenameFileEPKcS2_";
const char kMkdir[] = "_ZN2vz2fs15CreateDirectoryEPKc";
const char kRmtree[] = "_ZN2vz2fs26DeleteDirectoryRecursivelyEPKc";
const char kOpenDir[] = "_ZN2vz2fs13OpenDirectoryEPNS0_15DirectoryHandleEPKci";
const char kReadDir[] = "_ZN2vz2fs13ReadDirectoryEPlPNS0_14DirectoryEntryENS0_15DirectoryHandleEl";
const char kCloseDir[] = "_ZN2vz2fs14CloseDirectoryENS0_15DirectoryHandleE";
const char kMountSave[] = "_ZN2vz2fs13MountSaveDataEPKcRKNS_7account3UidE";
const char kMountSaveRo[] = "_ZN2vz2fs21MountSaveDataReadOnlyEPKcNS_13ApplicationIdERKNS_7account3UidE";
const char kSaveExists[] = "_ZN2vz2fs18IsSaveDataExistingENS_13ApplicationIdERKNS_7account3UidE";
const char kMountTemp[] = "_ZN2vz2fs21MountTemporaryStorageEPKc";
const char kUnmount[] = "_ZN2vz2fs7UnmountEPKc";
const char kCommit[] = "_ZN2vz2fs6CommitEPKc";
const char kCreateCache[] = "_ZN2vz2fs18CreateCacheStorageEill";
const char kDeleteCache[] = "_ZN2vz2fs18DeleteCacheStorageEi";
const char kMountCache[] = "_ZN2vz2fs17MountCacheStorageEPKci";
const char kOpenList[] = "_ZN2vz2fs20OpenCacheStorageListEPNS0_22CacheStorageListHandleE";
const char kReadList[] = "_ZN2vz2fs20ReadCacheStorageListEPiPNS0_16CacheStorageInfoENS0_22CacheStorageListHandleEi";
const char kCloseList[] = "_ZN2vz2fs21CloseCacheStorageListENS0_22CacheStorageListHandleE";
const char kPriority[] = "_ZN2vz2fs26SetPriorityOnCurrentThreadENS0_8PriorityE";

// Guest-visible memory of the cases.
struct Mem {
  // Two 64-bit halves of an account id. other_uid differs from uid by a single bit, so a lookup
  // that ignored the low half would wrongly find the save.
  u64 uid[2], other_uid[2];
  u64 handle, handle2, count;
  i64 size;
  i32 type, count32;
  u32 option;  // a WriteOption
  u32 flush_option;
  // Room for the four entries that kReadList is allowed to return. The first four bytes of an
  // entry are read as the cache index.
  u8 infos[4][32];
  FsDirEntry ents[8];
  u8 data[kData];
  u8 back[kData];
  // One generation of a transaction file. tx_write and tx_read share it, so each call overwrites
  // what the last one left.
  u8 tx_buf[4096];
};
// Set by probe_storage before the first case. tx_write and tx_read both overwrite m->handle, so a
// case must close or save its own handle before calling them.
Mem *m;
char profile_dir[1024];

// 7 * i alone would repeat every 256 bytes, and i / 256 shifts each block by one: p[0] is 0,
// p[256] is 1, p[512] is 2. The 256 blocks of kData therefore all start differently, and data
// written to a wrong block offset shows up in memcmp.
void pattern(u8 *p, u64 n) {
  for (u64 i = 0; i < n; ++i) p[i] = (u8)((7 * i + i / 256) % 256);
}

// Keeps the low 32 bits of x0, which is where the result codes and the bool of IsSaveDataExisting
// are compared.
u32 call(const char *sym, u64 a0 = 0, u64 a1 = 0, u64 a2 = 0, u64 a3 = 0, u64 a4 = 0, u64 a5 = 0) {
  return (u32)fs_call(sym, a0, a1, a2, a3, a4, a5);
}

// Commit("save"), then wait until no commit is pending.
u32 commit_wait(void) {
  u32 r = call(kCommit, (u64) "save");
  // The flag is tested again under the lock after each wakeup, because a condition wait can return
  // with nothing changed. r stays what the Commit call itself returned, so the cases also read the
  // committed files to see what the commit did.
  plat_mutex_lock(&pend_lock);
  while (commit_pending.load()) plat_cond_wait(&pend_cv, &pend_lock);
  plat_mutex_unlock(&pend_lock);
  return r;
}

bool in_progress(void) { return fs_save_busy() != 0; }

// Replaces a whole 4096-byte file with the byte g, the generation number, and does not commit. The
// file is created at full size, so the write never grows it and open mode 2 is enough. FS_EXISTS
// is accepted because later generations overwrite the same file.
bool tx_write(const char *path, int g) {
  u32 c = call(kCreate, (u64)path, 4096);
  if (c != 0 && c != FS_EXISTS) return false;
  if (call(kOpen, (u64)&m->handle, (u64)path, 2) != 0) return false;
  memset(m->tx_buf, g, sizeof m->tx_buf);
  m->option = 0;
  u32 w = call(kWrite, m->handle, 0, (u64)m->tx_buf, sizeof m->tx_buf, (u64)&m->option);
  call(kClose, m->handle);
  return w == 0;
}

// Gives the generation a file holds, or -2 if its bytes differ: 4096 bytes of 3 give 3, but a
// single 4 among them gives -2. n must be at least 1, since p[0] is read regardless.
int uniform(const u8 *p, u64 n) {
  for (u64 i = 1; i < n; ++i) {
    if (p[i] != p[0]) return -2;
  }
  return p[0];
}

// Reads through the mount, so it sees uncommitted writes, unlike tx_read_committed. Returns the
// generation, -1 if the file does not open, or -2 if the read fails, is short or finds mixed
// bytes.
int tx_read(const char *path) {
  if (call(kOpen, (u64)&m->handle, (u64)path, 1) != 0) return -1;
  m->count = 0;
  u32 r = call(kRead, (u64)&m->count, m->handle, 0, (u64)m->tx_buf, sizeof m->tx_buf);
  call(kClose, m->handle);
  if (r != 0 || m->count != sizeof m->tx_buf) return -2;
  return uniform(m->tx_buf, sizeof m->tx_buf);
}

// Host path of a committed file. The upper half of the id comes first: uid {1, 2} gives the folder
// name 00000000000000020000000000000001.
void committed_path(const char *name, char *out, size_t cap) {
  snprintf(out, cap, "%s/save/%016llx%016llx/%s", profile_dir, (unsigned long long)m->uid[1],
           (unsigned long long)m->uid[0], name);
}

// Goes to the host file directly, past the mount, so uncommitted writes must not appear here.
// Returns -1 for a missing or unreadable file and -2 for a wrong size or mixed bytes.
int tx_read_committed(const char *name) {
  char path[2048];
  committed_path(name, path, sizeof path);
  if (plat_fs_kind(path) != PLAT_FS_FILE) return -1;
  size_t n = 0;
  void *p = plat_file_read(path, &n);
  if (!p) return -1;
  // The size is tested first, which keeps uniform from reading p[0] of an empty file.
  int g = n == 4096 ? uniform(static_cast<u8 *>(p), n) : -2;
  free(p);
  return g;
}

// The end of the process and the next start: the working copy's mounts vanish without an
// Unmount, the crash point and the save's counters reset, and the start-up recovery runs.
void probe_restart(void) {
  plat_mutex_lock(&fs_lock);
  for (Mount &row : mounts) {
    if (row.kind == M_SAVE) row.kind = M_FREE;
  }
  // Clears the sign that a commit died, so a caller that needs tx_dead must look at it before
  // restarting. With tx_crash_at also 0, the recovery below runs without a planned crash.
  tx_dead = 0;
  tx_crash_at = 0;
  save_mounts = 0;
  save_dirty = 0;
  plat_mutex_unlock(&fs_lock);
  save_recover();
  // Leaves "save" mounted again, so callers can go straight on with save:/ paths.
  check(call(kMountSave, (u64) "save", (u64)m->uid) == 0, "MountSaveData after a restart");
}

int backup_folders(void) {
  char dir[1100];
  snprintf(dir, sizeof dir, "%s/save-backup", profile_dir);
  struct Ctx {
    int n;
  } ctx{0};
  int r = plat_fs_list(
      dir,
      [](const char *name, int kind, u64, void *p) {
        // Names starting with a dot are left out, which also covers the "." and ".." entries.
        if (kind == PLAT_FS_DIR && name[0] != '.') ++static_cast<Ctx *>(p)->n;
        return 1;
      },
      &ctx);
  return r == PLAT_FS_OK ? ctx.n : -1;
}

// True when nothing of a commit is left in save-tx: no new folder, no old folder and no entry
// whose name starts with ready-. The work folder is not looked at, as it holds the working copy.
bool tx_staging_clean(void) {
  char p[1100];
  snprintf(p, sizeof p, "%s/save-tx/new", profile_dir);
  bool clean = plat_fs_kind(p) == PLAT_FS_MISSING;
  snprintf(p, sizeof p, "%s/save-tx/old", profile_dir);
  clean = clean && plat_fs_kind(p) == PLAT_FS_MISSING;
  snprintf(p, sizeof p, "%s/save-tx", profile_dir);
  int ready = 0;
  (void)plat_fs_list(
      p,
      [](const char *name, int, u64, void *ctx) {
        if (strncmp(name, "ready-", 6) == 0) ++*static_cast<int *>(ctx);
        return 1;
      },
      &ready);
  return clean && ready == 0;
}

// Each case builds on the state the previous ones left, so their order matters. It ends with
// "save" mounted, nothing uncommitted and the files it made deleted, which is where transactions
// starts.
void basic_cases(void) {
  check(call(kMountSave, (u64) "save", (u64)m->other_uid) == FS_NO_STORAGE, "MountSaveData for another user");
  check(call(kMountSave, (u64) "save", (u64)m->uid) == 0, "MountSaveData");
  check(call(kMountSave, (u64) "save", (u64)m->uid) == FS_EXISTS, "MountSaveData twice");
  bool mine = call(kSaveExists, kAppId, (u64)m->uid) == 1;
  bool other = call(kSaveExists, kAppId + 0x1000, (u64)m->uid) != 0;
  check(mine && !other, "IsSaveDataExisting");
  check(call(kMountSaveRo, (u64) "other", kAppId + 0x1000, (u64)m->uid) == FS_NO_STORAGE,
        "MountSaveDataReadOnly of another title");
  check(!in_progress(), "idle at start");
  // Creating an empty file is already an uncommitted change, so the save must count as busy before
  // any byte is written.
  check(call(kCreate, (u64) "save:/probe.sav", 0) == 0 && in_progress(), "CreateFile");
  check(call(kCreate, (u64) "save:/probe.sav", 0) == FS_EXISTS, "CreateFile twice");
  check(call(kOpen, (u64)&m->handle, (u64) "save:/probe.sav", 2) == 0, "OpenFile for writing");
  m->option = 0;
  // Writing 16 bytes at offset 0 of an empty file would grow it, and mode 2 does not allow that.
  // Mode 6 below adds the append bit.
  check(call(kWrite, m->handle, 0, (u64)m->data, 16, (u64)&m->option) == FS_PAST_END, "a growing write without append");
  call(kClose, m->handle);
  check(call(kOpen, (u64)&m->handle, (u64) "save:/probe.sav", 6) == 0, "OpenFile for append");
  m->flush_option = 1;
  // Two writes of 32768 bytes, at offsets 0 and 32768. The second starts exactly at the end of the
  // file and carries the flush option, and together they reach 65536 bytes.
  u32 w1 = call(kWrite, m->handle, 0, (u64)m->data, kData / 2, (u64)&m->option);
  u32 w2 = call(kWrite, m->handle, kData / 2, (u64)(m->data + kData / 2), kData / 2, (u64)&m->flush_option);
  check(w1 == 0 && w2 == 0, "WriteFile");
  // Preset to an impossible size, so a call that returns 0 without storing anything is still
  // caught.
  m->size = -1;
  check(call(kSize, (u64)&m->size, m->handle) == 0 && m->size == (i64)kData, "GetFileSize after writing");
  check(call(kRead, (u64)&m->count, m->handle, 0, (u64)m->back, 16) == FS_ACCESS, "ReadFile on a write-only handle");
  check(call(kFlush, m->handle) == 0, "FlushFile");
  // The text names the failure, not the expectation, so it reads as the opposite of the condition.
  // Several later checks do the same.
  check(in_progress(), "a save file open for writing does not count as a save in progress");
  call(kClose, m->handle);
  check(in_progress(), "closed but uncommitted save data does not count as a save in progress");
  check(commit_wait() == 0 && !in_progress(), "Commit");
  check(call(kCommit, (u64) "nomount") == FS_NOT_FOUND, "Commit of an unknown mount");
  const char *bad[] = {"save:/../x", "save:/a\\b", "save:/a:b", "save:/a."};
  for (const char *p : bad) check(call(kCreate, (u64)p, 0) == FS_BAD_PATH, "%s", p);
  check(call(kCreate, (u64) "nomount:/x", 0) == FS_NOT_FOUND, "a path on no mount");
  // inner.bin sits inside dir, so the root still lists two entries. It is also the existing target
  // for the refused rename further down.
  check(call(kMkdir, (u64) "save:/dir") == 0 && call(kCreate, (u64) "save:/dir/inner.bin", 8) == 0, "CreateDirectory");
  m->type = -1;
  check(call(kType, (u64)&m->type, (u64) "save:/dir") == 0 && m->type == 0, "GetEntryType (directory)");
  check(call(kOpenDir, (u64)&m->handle, (u64) "save:/", 3) == 0, "OpenDirectory");
  m->count = ~0ull;
  u32 r = call(kReadDir, (u64)&m->count, (u64)m->ents, m->handle, 8);
  check(r == 0 && m->count == 2, "ReadDirectory count %lld", (long long)m->count);
  bool dir_ok = false, file_ok = false;
  // The entries may come in either order, so each one is compared with both expected names.
  for (u64 i = 0; i < 2 && i < m->count; ++i) {
    const FsDirEntry &e = m->ents[i];
    dir_ok |= strcmp(e.name, "dir") == 0 && e.type == 0;
    file_ok |= strcmp(e.name, "probe.sav") == 0 && e.type == 1 && e.size == (i64)kData;
  }
  check(dir_ok && file_ok, "ReadDirectory entries");
  // The handle remembers its place in the listing, so a second read yields zero entries. Listing
  // again takes a new OpenDirectory.
  check(call(kReadDir, (u64)&m->count, (u64)m->ents, m->handle, 8) == 0 && m->count == 0, "ReadDirectory at the end");
  call(kCloseDir, m->handle);
  r = call(kOpenDir, (u64)&m->handle, (u64) "save:/", 2);
  // Codes joined with |= are good only for a test against 0; the merged value names no particular
  // error.
  r |= call(kReadDir, (u64)&m->count, (u64)m->ents, m->handle, 8);
  check(r == 0 && m->count == 1 && m->ents[0].type == 1, "ReadDirectory, files only");
  call(kCloseDir, m->handle);
  // Needed before the Unmount, which drops uncommitted changes: without it dir and inner.bin would
  // be gone after the remount.
  check(commit_wait() == 0, "Commit of the directories");
  call(kUnmount, (u64) "save");
  check(call(kOpen, (u64)&m->handle, (u64) "save:/probe.sav", 1) == FS_NOT_FOUND, "open after Unmount");
  check(call(kMountSave, (u64) "save", (u64)m->uid) == 0, "MountSaveData again");
  check(call(kOpen, (u64)&m->handle, (u64) "save:/probe.sav", 1) == 0, "reopen");
  m->size = -1;
  memset(m->back, 0, kData);
  r = call(kSize, (u64)&m->size, m->handle);
  r |= call(kReadExact, m->handle, 0, (u64)m->back, kData);
  check(r == 0 && m->size == (i64)kData && memcmp(m->back, m->data, kData) == 0, "reopened bytes");
  // Asks for 100 bytes at offset 65526, where only 10 remain. That is a success with a count of
  // 10, not an error.
  check(call(kRead, (u64)&m->count, m->handle, kData - 10, (u64)m->back, 100) == 0 && m->count == 10,
        "short read at the end");
  check(call(kWrite, m->handle, 0, (u64)m->data, 1, (u64)&m->option) == FS_ACCESS, "WriteFile on a read-only handle");
  call(kClose, m->handle);
  char host[2048];
  committed_path("probe.sav", host, sizeof host);
  size_t n = 0;
  void *disk = plat_file_read(host, &n);
  check(disk && n == kData && memcmp(disk, m->data, kData) == 0, "the save file on disk");
  free(disk);
  r = call(kOpen, (u64)&m->handle, (u64) "save:/probe.sav", 3);
  r |= call(kSetSize, m->handle, 100);
  r |= call(kSize, (u64)&m->size, m->handle);
  check(r == 0 && m->size == 100, "SetFileSize");
  check(call(kOpen, (u64)&m->handle2, (u64) "save:/probe.sav", 1) == 0, "a second handle on one file");
  call(kClose, m->handle);
  call(kClose, m->handle2);
  // The refused rename must leave both files alone, since the next one still needs probe.sav in
  // place.
  check(call(kRename, (u64) "save:/probe.sav", (u64) "save:/dir/inner.bin") == FS_EXISTS,
        "RenameFile over an existing file");
  r = call(kRename, (u64) "save:/probe.sav", (u64) "save:/renamed.sav");
  bool moved = r == 0 && call(kType, (u64)&m->type, (u64) "save:/renamed.sav") == 0 && m->type == 1 &&
               call(kType, (u64)&m->type, (u64) "save:/probe.sav") == FS_NOT_FOUND;
  check(moved, "RenameFile");
  check(call(kDelete, (u64) "save:/renamed.sav") == 0 && call(kDelete, (u64) "save:/renamed.sav") == FS_NOT_FOUND,
        "DeleteFile");
  check(call(kRmtree, (u64) "save:/dir") == 0 && call(kType, (u64)&m->type, (u64) "save:/dir") == FS_NOT_FOUND,
        "DeleteDirectoryRecursively");
  check(commit_wait() == 0 && !in_progress(), "Commit after the changes");
}

// Uncommitted writes, restarts, Unmount; then a crash at every commit step. Returns the last
// generation written.
int transactions(int *points, int *to_old, int *to_new, int *mixed) {
  // Each generation is a byte value written to both tx_a and tx_b. After any restart the two must
  // agree, and a difference means that only half a commit got through.
  bool w = tx_write("save:/tx_a.sav", 1) && tx_write("save:/tx_b.sav", 1);
  check(w && commit_wait() == 0 && tx_read_committed("tx_a.sav") == 1, "Commit of generation 1");
  check(tx_write("save:/tx_a.sav", 2) && tx_write("save:/tx_c.sav", 2), "uncommitted writes");
  check(tx_read("save:/tx_a.sav") == 2 && tx_read("save:/tx_c.sav") == 2, "reads do not see the game's uncommitted writes");
  check(tx_read_committed("tx_a.sav") == 1 && tx_read_committed("tx_c.sav") == -1,
        "an uncommitted write reached the committed save");
  probe_restart();
  check(tx_read("save:/tx_a.sav") == 1 && tx_read("save:/tx_c.sav") == -1, "an uncommitted write survived a restart");
  w = tx_write("save:/tx_a.sav", 3) && tx_write("save:/tx_b.sav", 3);
  check(w && commit_wait() == 0, "Commit of generation 3");
  probe_restart();
  check(tx_read("save:/tx_a.sav") == 3 && tx_read("save:/tx_b.sav") == 3, "a commit lost in a restart");
  check(tx_write("save:/tx_a.sav", 4), "write before Unmount");
  call(kUnmount, (u64) "save");
  u32 r = call(kMountSave, (u64) "save", (u64)m->uid);
  check(r == 0 && tx_read("save:/tx_a.sav") == 3, "Unmount without Commit kept the change");

  // Generation 4 was dropped by the Unmount and 3 is what the save holds, so the loop starts by
  // writing 5.
  int last = 4, committed = 3;
  *points = *to_old = *to_new = *mixed = 0;
  // Crashes the commit at step 1, then 2, and so on, until one finishes before reaching its crash
  // point. If steps 1 to 6 crash and 7 does not, points is 6 and last is 11.
  for (int step = 1;; ++step) {
    ++last;
    w = tx_write("save:/tx_a.sav", last) && tx_write("save:/tx_b.sav", last);
    // Armed only after the writes, so just the commit can hit it.
    tx_crash_at = step;
    u32 c = commit_wait();
    tx_crash_at = 0;
    if (!tx_dead) {
      *points = step - 1;
      bool ok = w && c == 0 && tx_read_committed("tx_a.sav") == last && tx_read_committed("tx_b.sav") == last;
      check(ok, "Commit after the crash points");
      committed = last;
      break;
    }
    probe_restart();
    int a = tx_read("save:/tx_a.sav"), b = tx_read("save:/tx_b.sav");
    if (a == committed && b == committed) {
      ++*to_old;
    } else if (a == last && b == last) {
      // The crash came after the commit had taken effect, so this generation becomes the old one
      // that the next step is measured against. The check below thus accepts either outcome, but
      // no mixture.
      ++*to_new;
      committed = last;
    } else {
      ++*mixed;
    }
    check(w && a == b && a == committed, "crash at commit step %d: tx_a %d, tx_b %d (old %d, new %d)", step, a, b,
          committed, last);
    check(tx_staging_clean(), "crash at commit step %d: staging left after recovery", step);
    // Ends the loop at step 63 if every commit keeps crashing. Setting points to 0 then makes the
    // final check fail instead of letting the probe run forever.
    if (last >= 67) {
      *points = 0;
      break;
    }
  }
  // Both outcomes must occur at least once, which shows that the crash points lie on both sides of
  // the moment the commit takes effect.
  check(*mixed == 0 && *to_old >= 1 && *to_new >= 1 && *points >= 4, "crash points: %d (%d old, %d new, %d mixed)",
        *points, *to_old, *to_new, *mixed);
  return last;
}

// Backups, hard links, a commit right after a write, held-open committed files, the read-only
// save, deletions and read-only leftovers.
void after_crashes(int last) {
  // Exactly three are expected although more than three commits went before, so the number of
  // backups kept is part of what is tested.
  int nb = backup_folders();
  check(nb == 3, "save-backup holds %d saves", nb);
  int v = last + 1;
  bool w = tx_write("save:/tx_a.sav", v);
  int b_before = tx_read_committed("tx_b.sav");
  w = w && commit_wait() == 0;
  char pa[2048], pb[2048];
  committed_path("tx_a.sav", pa, sizeof pa);
  committed_path("tx_b.sav", pb, sizeof pb);
  // The untouched tx_b must share its data with another copy through a hard link, while the
  // rewritten tx_a must stand alone. A write into a shared file would change the other copies too.
  u32 la = plat_fs_links(pa), lb = plat_fs_links(pb);
  check(w && tx_read_committed("tx_a.sav") == v && tx_read_committed("tx_b.sav") == b_before && lb > 1 && la == 1,
        "Commit of one changed file: tx_a %d links, tx_b %d links", (int)la, (int)lb);
  static char before[64][48], after[64][48];
  int n1 = backup_names(before);
  w = tx_write("save:/tx_a.sav", v) && commit_wait() == 0;
  int n2 = backup_names(after);
  // Comparing counts alone would miss a new backup that pushed out an old one: there would still
  // be three. The names must match one by one.
  bool same = n1 == n2;
  for (int i = 0; same && i < n1; ++i) same = strcmp(before[i], after[i]) == 0;
  check(w && tx_read_committed("tx_a.sav") == v && same, "a Commit of unchanged bytes made a backup");

  int W = v + 1;
  tx_write("save:/tx_a.sav", W);
  // Commit without waiting, so the next write follows at once. With last 11, W is 13: the
  // committed file must hold 13 while the mount already shows 14, so the later write must not slip
  // into the earlier commit.
  call(kCommit, (u64) "save");
  bool second = tx_write("save:/tx_a.sav", W + 1);
  int seen = tx_read("save:/tx_a.sav");
  int on_disk = tx_read_committed("tx_a.sav");
  check(second && seen == W + 1 && on_disk == W, "a write right after Commit: committed tx_a %d, expected %d", on_disk, W);
  check(call(kCommit, (u64) "save") == 0, "Commit before Unmount");
  call(kUnmount, (u64) "save");
  // Read before mounting again, so the bytes must be on disk by the time Unmount returns, even
  // though nobody waited for the commit.
  int kept = tx_read_committed("tx_a.sav");
  u32 r = call(kMountSave, (u64) "save", (u64)m->uid);
  check(r == 0 && kept == W + 1 && tx_read("save:/tx_a.sav") == W + 1, "an Unmount right after Commit lost it");

  int err = 0;
  // Holds the committed tx_b open on the host while tx_a is committed, since on some systems an
  // open file blocks renaming or replacing its folder. Until it is closed, only the view through
  // the mount is checked.
  PlatFile *held = plat_fs_open(pb, 0, &err);
  int x = W + 2;
  w = tx_write("save:/tx_a.sav", x);
  check(w && commit_wait() == 0, "Commit with a committed file held open");
  probe_restart();
  int got = tx_read("save:/tx_a.sav");
  check(got == x, "a Commit made while a committed file was held open, after a restart: tx_a %d, expected %d", got, x);
  int y = x + 1;
  w = tx_write("save:/tx_a.sav", y);
  check(w && commit_wait() == 0 && tx_read("save:/tx_a.sav") == y, "a second Commit while held open");
  if (held) plat_file_close(held);
  probe_restart();
  // With the file closed and recovery run, the host copy itself must have caught up to y, and tx_b
  // must be unchanged throughout.
  int ga = tx_read("save:/tx_a.sav"), da = tx_read_committed("tx_a.sav"), db = tx_read_committed("tx_b.sav");
  check(ga == y && da == y && db == b_before,
        "the held-open Commits after the file was closed and a restart: tx_a %d, on disk %d, expected %d", ga, da, y);

  // Left uncommitted, so the read-only mount must still show y. The loop cap of 67 keeps y, which
  // is last + 5, at 72 or less, so 99 cannot be mistaken for it.
  tx_write("save:/tx_a.sav", 99);
  bool ro = call(kMountSaveRo, (u64) "ro", kAppId, (u64)m->uid) == 0;
  ro = ro && tx_read("ro:/tx_a.sav") == y;
  ro = ro && call(kOpen, (u64)&m->handle, (u64) "ro:/tx_a.sav", 2) == FS_READ_ONLY;
  ro = ro && call(kCreate, (u64) "ro:/x", 0) == FS_READ_ONLY;
  // A rename across two mounts is refused as a bad path, even though the target is also read-only.
  ro = ro && call(kRename, (u64) "save:/tx_a.sav", (u64) "ro:/y") == FS_BAD_PATH;
  check(ro, "MountSaveDataReadOnly");
  call(kUnmount, (u64) "ro");
  r = call(kDelete, (u64) "save:/tx_a.sav");
  r |= call(kDelete, (u64) "save:/tx_b.sav");
  r |= commit_wait();
  check(r == 0 && tx_read_committed("tx_a.sav") == -1, "Commit of deletions");

  char dir[1100], file[1200];
  snprintf(dir, sizeof dir, "%s/save-tx/work/ro_dir", profile_dir);
  snprintf(file, sizeof file, "%s/ro.sav", dir);
  // The file is written before anything is locked, and the folder is locked last. Recovery then
  // has to remove both despite their read-only attributes.
  bool made = plat_fs_mkdir(dir) == PLAT_FS_OK && plat_file_write(file, "x", 1) && plat_file_set_readonly(file, 1) &&
              plat_file_set_readonly(dir, 1);
  check(made, "read-only leftovers in the working copy");
  probe_restart();
  check(plat_fs_kind(dir) == PLAT_FS_MISSING, "the next start deleted a working copy with read-only folders");
}

// Relies on the save being idle, as the restart before it leaves it: creating a file in temporary
// storage must not make in_progress true.
bool temp_and_cache(void) {
  bool ok = true;
  bool t = call(kMountTemp, (u64) "temp") == 0 && call(kCreate, (u64) "temp:/t.bin", 4) == 0 && !in_progress();
  check(t, "temporary storage");
  ok &= t;
  bool c = call(kCreateCache, 3, 1 << 20, 1 << 20) == 0 && call(kCreateCache, 3, 1 << 20, 1 << 20) == FS_EXISTS;
  check(c, "CreateCacheStorage");
  ok &= c;
  // Index 9 was never created, so mounting it must fail while index 3 succeeds.
  c = call(kMountCache, (u64) "cache", 3) == 0 && call(kMountCache, (u64) "cache9", 9) == FS_NO_STORAGE;
  check(c, "MountCacheStorage");
  ok &= c;
  m->handle = 0;
  m->count32 = -1;
  c = call(kOpenList, (u64)&m->handle) == 0 && call(kReadList, (u64)&m->count32, (u64)m->infos, m->handle, 4) == 0 &&
      m->count32 == 1 && *reinterpret_cast<i32 *>(m->infos[0]) == 3;
  check(c, "cache storage list");
  ok &= c;
  call(kCloseList, m->handle);
  call(kPriority, 1);
  // Both mounts go before DeleteCacheStorage, so the cache is not deleted while mounted.
  call(kUnmount, (u64) "cache");
  call(kUnmount, (u64) "temp");
  c = call(kDeleteCache, 3) == 0;
  check(c, "DeleteCacheStorage");
  ok &= c;
  return ok;
}

}  // namespace

// Sets up the shared memory and a throwaway profile, runs the cases in their fixed order and
// removes the profile. The profile must be set before the first mount, or the cases would work on
// another profile's saves.
void probe_storage(void) {
  m = static_cast<Mem *>(mem_kernel_alloc(sizeof(Mem), 64));
  pattern(m->data, kData);
  char tmp[900];
  if (!plat_temp_dir(tmp, sizeof tmp)) rt_fatal("fs: %s", "temporary directory");
  // The process id keeps probes running at the same time apart. A truncated path is fatal because
  // the tree at this path is deleted next.
  int len = snprintf(profile_dir, sizeof profile_dir, "%s/kzv-probe-fs-%u", tmp, plat_process_id());
  if (len < 0 || len >= (int)sizeof profile_dir) rt_fatal("fs: %s", "profile path");
  (void)remove_tree(profile_dir);
  fs_host_set_profile(profile_dir);
  account_uid(m->uid);
  m->other_uid[0] = m->uid[0] ^ 1;
  m->other_uid[1] = m->uid[1];
  // The failure count covers the whole probe, so the summary compares against this starting value
  // to report on this half alone.
  int before = checks_failed();
  basic_cases();
  int points, to_old, to_new, mixed;
  int last = transactions(&points, &to_old, &to_new, &mixed);
  after_crashes(last);
  printf("save tx: uncommitted writes visible to the game and dropped by a restart and by Unmount, commits kept; a "
         "crash at each of %d commit steps recovers to the old save %d times, the new one %d times, mixed %d times; "
         "%d backups\n",
         points, to_old, to_new, mixed, backup_folders());
  temp_and_cache();
  // Releases the save before its folders are deleted from under it.
  call(kUnmount, (u64) "save");
  bool gone = remove_tree(profile_dir) == 0 && plat_fs_kind(profile_dir) == PLAT_FS_MISSING;
  check(gone, "the temporary profile was not deleted");
  printf("storage: save create/write/commit/reopen, directories, rename/delete, temporary and cache storage in a "
         "temporary profile: %s; profile deleted: %s\n",
         checks_failed() == before ? "ok" : "see FAIL lines", gone ? "yes" : "no");
}

}  // namespace probe_fs_detail
