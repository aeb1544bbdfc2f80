// Internals of the host file systems and the save store, for their tests and the self-test.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/plat_fs.h"
#include "platform/plat_thread.h"
#include "platform/plat_types.h"

// Mount kinds.
enum { M_FREE = 0, M_SAVE = 1, M_TEMP = 2, M_CACHE = 3, M_SAVE_RO = 4 };
// Open mode bits of files; directory open modes use 1 (folders) and 2 (files).
enum { FS_OPEN_READ = 1, FS_OPEN_WRITE = 2, FS_OPEN_APPEND = 4 };
enum { FS_ENTRY_DIRECTORY = 0, FS_ENTRY_FILE = 1 };

// Console results the game sees.
enum : u32 {
  FS_OK = 0,
  FS_NOT_FOUND = 0x202,
  FS_EXISTS = 0x402,
  FS_NOT_EMPTY = 0x1002,
  FS_READ_ONLY = 0x6402,
  FS_NO_STORAGE = 0x7D402,
  FS_INVALID = 0x2EE202,
  FS_BAD_PATH = 0x2EE602,
  FS_PAST_END = 0x2F5E02,
  FS_ACCESS = 0x307402,
};

constexpr int FS_MOUNTS = 16;
constexpr int FS_FILES = 1024;
constexpr int FS_DIRS = 256;
// Open cache-storage lists at once. A game that never closes its lists gets an error result past
// this many, not the end of the process; the bound keeps such a leak from taking host memory.
constexpr int FS_CACHE_LISTS = 4096;
constexpr size_t FS_PATH = 1100;  // host paths of mounts and of the save store's folders
constexpr u64 FS_APP_ID = 0x0400B7E90A3D2000ull;
constexpr u64 FS_FILE_HANDLE = 0x200000000ull;
constexpr u64 FS_DIR_HANDLE = 0x300000000ull;
// Cache-storage list handles: a slot of the open-list table, never an address.
constexpr u64 FS_CACHE_LIST_HANDLE = 0x400000000ull;

struct Mount {
  int kind;
  char name[32];
  char root[1024];
};

struct FsFile {
  PlatFile *h;  // NULL: free row
  int mode;
  int save;     // opened for writing on the save working copy
  char *path;   // a save file's host path (owned by the row), for the change record at its close
};

struct Listed {
  char *name;
  int kind;  // 0 file, 1 folder, 2 link
  u64 size;
};

struct Listing {
  Listed *e;
  int n;
  int cap;
};

struct FsDir {
  Listed *e;
  int n;
  int next;
  int mode;
  int used;
};

// The SDK's directory entry as the game reads it.
struct FsDirEntry {
  char name[769];
  u8 pad0[3];
  int8_t type;
  u8 pad1[3];
  i64 size;
};
static_assert(sizeof(FsDirEntry) == 784, "the SDK's entry layout");

struct CacheList {
  int list[64];
  int count;
  int next;
};

// --- The host file systems ---

// The table lock over mounts, fs_files, fs_dirs and cache_lists: shared for lookups, exclusive
// for adding and clearing rows, never held across host I/O.
extern PlatMutex fs_lock;
extern Mount mounts[FS_MOUNTS] GUARDED_BY(fs_lock);
extern FsFile fs_files[FS_FILES] GUARDED_BY(fs_lock);
extern FsDir fs_dirs[FS_DIRS] GUARDED_BY(fs_lock);
extern CacheList *cache_lists[FS_CACHE_LISTS] GUARDED_BY(fs_lock);

// Platform result code to console result.
u32 fs_result(int plat_code);
u32 mount_add(const char *name, int kind, const char *root) EXCLUDES(fs_lock);
// The host path (FS_PATH bytes) and mount kind of a game path.
u32 host_path_kind(const char *path, char *out, int *kind) EXCLUDES(fs_lock);
// host_path_kind for an operation that changes the mount: refused on the read-only save; on the
// save working copy the caller must bracket the change with save_change_begin/end.
u32 save_change_path(const char *path, char *out, int *kind) EXCLUDES(fs_lock);
void listing_add(Listing *l, const char *name, int kind, u64 size);
void listing_free(Listing *l);
// Lists a host folder into l; a platform result code.
int listing_host(const char *dir, Listing *l);

// --- The save store ---

extern char profile[1024];
extern std::atomic<u32> storage_ready;
extern char save_root[FS_PATH], tx_root[FS_PATH], work_root[FS_PATH], new_root[FS_PATH],
    old_root[FS_PATH], backup_root[FS_PATH], ready_root[FS_PATH];
extern unsigned ready_seq;
extern std::atomic<int> save_mounts;
extern std::atomic<u32> save_dirty;
extern std::atomic<u64> save_changed_ns;
extern std::atomic<u32> save_writers;
// A commit runs. Set only together with the test of a running one, under pend_lock.
extern std::atomic<u32> commit_pending;
extern PlatMutex pend_lock;
extern PlatCond pend_cv;
// Held by mounting, unmounting and the whole of a commit; taken before fs_lock.
extern PlatMutex tx_lock ACQUIRED_BEFORE(fs_lock);
extern char remove_failed[FS_PATH];
extern int remove_error;
// Crash points: when tx_crash_at is k > 0, the k-th point (counted by tx_step from 1, reset by
// each commit and each recovery) sets tx_dead, and the commit or recovery then changes nothing
// more on disk.
extern std::atomic<int> tx_crash_at, tx_step, tx_dead;
// The last commit failed; the save stays dirty and the commit is retried by fs_save_flush.
extern std::atomic<u32> commit_failed;
// Commits run since the start of the process.
extern std::atomic<u32> commit_count;

void storage_init(void);
// Changes of the working copy: begin waits until no commit runs and marks the save changed;
// end records the time of the change. A commit waits for every change in flight.
void save_change_begin(void);
void save_change_end(void);
// A change made in one step (begin and end).
void save_touched(void);
u32 commit_run(void);
int swap_in(void);
// With tracked, src is the working copy and a file that the change record knows to be unchanged
// is linked to base's same-named file of the same size without being read.
int copy_tree(const char *src, const char *dst, const char *base, int durable, int *nfiles, int *nlinked,
              u64 *bytes, int tracked = 0);
int same_tree(const char *a, const char *b);
int remove_tree(const char *path);
// "a/b" in a new malloc'd string (allocation failure is fatal).
char *fs_join(const char *a, const char *b);
// Empties a folder, keeping the folder itself; 0 or -1.
int empty_tree(const char *path);
void make_dirs(const char *path);
// A durable rename of the save store, tried again 50 ms later while the platform reports busy, at
// most tries times; the last platform result. A rename that is done but whose folder could not be
// flushed is a success: it is logged and its error kept in tx_unflushed.
int tx_rename(const char *from, const char *to, int tries);
// The first folder flush that failed after a rename of the running commit (or of the start-up
// recovery), as a system error number; 0 when none did. Only under tx_lock or in the one-time start.
extern int tx_unflushed;
void unlock_on_open(const char *host_path, int kind);
// Counts one crash point; 1 when the commit or recovery must stop here (tx_dead).
int tx_crash_point(void);
// fs_save_flush; force retries a failed commit at once (the exit path).
int save_flush(int force);

// The change record of the working copy (which files differ from the newest save). Each change
// of the working copy (save_change_begin/end) records what it changes with one of the calls
// below; a change that records nothing makes the next commit compare every file.
// fresh: the working copy was just copied from the newest save; 0: there is no working copy.
// Under tx_lock.
void save_track_reset(int fresh);
// The start and end of a change (called by save_change_begin/end).
void save_track_begin(void);
void save_track_end(void);
// A change through a handle open for writing, whose path save_track_open recorded.
void save_track_writer(void);
// A host path (file or folder) below the working copy changed.
void save_track_path(const char *host);
void save_track_rename(const char *from, const char *to);
// A save file opened for writing, and its close: changed until a commit after the close.
void save_track_open(const char *host);
void save_track_close(const char *host);
// A commit made the newest save hold the whole working copy.
void save_track_committed(void);
// 1 when the file at this path relative to the working copy is known to be the same as the
// newest save's file of that name.
int save_track_unchanged(const char *rel);

void save_recover(void);
void rotate_backup(void);
int backup_names(char names[64][48]);

// --- Test hooks ---

// Renames of the save store (default plat_fs_rename); a test makes a rename report busy.
extern int (*tx_rename_fn)(const char *from, const char *to, int durable);
// Called when a crash point fires, with its step (a test's child process ends there).
extern void (*tx_crash_fn)(int step);
// The account-file edit of the unlock hook (default unlock_save).
extern int (*unlock_edit_fn)(u8 *bytes, size_t n);
// Called by Unmount once no commit runs, before it takes tx_lock, and by a commit before it
// takes tx_lock: a test puts a Commit between Unmount's wait and its removal of the working copy.
extern void (*unmount_idle_fn)(void);
extern void (*commit_start_fn)(void);
// Bytes the commits read to compare working-copy files with the newest save's (both sides).
extern std::atomic<u64> compare_bytes;
// Forgets every mount, open handle and the storage start, so the next use may take another
// profile. Only while no commit runs and no other thread uses the file systems.
void fs_test_reset(void);
