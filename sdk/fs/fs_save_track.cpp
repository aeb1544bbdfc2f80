// Which files of the save working copy changed since the newest save last held all of it, so that
// a commit links every other file to the newest save without reading either copy.
//
// Every change of the working copy goes through the file overrides, which record the path they
// change here; a file open for writing counts as changed until a commit after its close. What
// cannot be followed by name (a change that recorded no path, a rename while a file is open for
// writing, emptying the whole working copy) makes the next commits compare every file, as they
// would without this record.
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "sdk/fs/fs_int.h"

namespace {

PlatMutex track_lock;  // a leaf: taken with no other lock of the save store needed inside it
// The newest save holds every file of the working copy that has no mark below.
bool known GUARDED_BY(track_lock);
// A rename while a save file was open for writing: that handle now writes under a name nobody
// recorded. Cleared by a commit that finds no save file open for writing.
bool moved_open GUARDED_BY(track_lock);
// Paths relative to the working copy (files or folders) changed since the last commit.
std::unordered_set<std::string> *marks GUARDED_BY(track_lock);
// Paths of save files open for writing, with the number of handles on each.
std::unordered_map<std::string, int> *writers GUARDED_BY(track_lock);
// The change of the working copy that this thread is making has recorded what it changes.
thread_local bool recorded;

void ensure() REQUIRES(track_lock) {
  // Never freed: the record lives as long as the process.
  if (!marks) marks = new std::unordered_set<std::string>();
  if (!writers) writers = new std::unordered_map<std::string, int>();
}

// The part of a host path below the working copy; nullptr for a path outside it, "" for the
// working copy itself.
const char *relative(const char *host) {
  size_t n = strlen(work_root);
  if (!host || !n || strncmp(host, work_root, n) != 0) return nullptr;
  if (host[n] == 0) return "";
  return host[n] == '/' ? host + n + 1 : nullptr;
}

void mark_locked(const char *host) REQUIRES(track_lock) {
  recorded = true;
  const char *rel = relative(host);
  if (!rel) return;
  if (!*rel) {
    known = false;  // the whole working copy
    return;
  }
  ensure();
  marks->emplace(rel);
}

}  // namespace

void save_track_reset(int fresh) {
  plat_mutex_lock(&track_lock);
  ensure();
  marks->clear();
  writers->clear();
  known = fresh != 0;
  moved_open = false;
  plat_mutex_unlock(&track_lock);
}

void save_track_begin(void) { recorded = false; }

void save_track_end(void) {
  if (recorded) return;
  plat_mutex_lock(&track_lock);
  known = false;
  plat_mutex_unlock(&track_lock);
}

void save_track_writer(void) { recorded = true; }

void save_track_path(const char *host) {
  plat_mutex_lock(&track_lock);
  mark_locked(host);
  plat_mutex_unlock(&track_lock);
}

void save_track_rename(const char *from, const char *to) {
  plat_mutex_lock(&track_lock);
  mark_locked(from);
  mark_locked(to);
  ensure();
  if (!writers->empty()) moved_open = true;
  plat_mutex_unlock(&track_lock);
}

void save_track_open(const char *host) {
  plat_mutex_lock(&track_lock);
  mark_locked(host);
  if (const char *rel = relative(host); rel && *rel) (*writers)[rel]++;
  plat_mutex_unlock(&track_lock);
}

void save_track_close(const char *host) {
  plat_mutex_lock(&track_lock);
  mark_locked(host);
  const char *rel = relative(host);
  ensure();
  if (auto it = rel ? writers->find(rel) : writers->end(); it != writers->end() && --it->second <= 0)
    writers->erase(it);
  plat_mutex_unlock(&track_lock);
}

void save_track_committed(void) {
  plat_mutex_lock(&track_lock);
  ensure();
  marks->clear();
  known = true;
  if (writers->empty()) moved_open = false;
  plat_mutex_unlock(&track_lock);
}

int save_track_unchanged(const char *rel) {
  plat_mutex_lock(&track_lock);
  ensure();
  bool same = known && !moved_open && !writers->count(rel);
  // The file itself or any folder above it.
  std::string p = rel;
  while (same) {
    if (marks->count(p)) same = false;
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) break;
    p.resize(slash);
  }
  plat_mutex_unlock(&track_lock);
  return same ? 1 : 0;
}
