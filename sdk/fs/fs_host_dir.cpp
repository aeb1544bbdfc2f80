// The directory overrides, the temporary and cache storages and the cache-storage lists.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/memory/memory.h"
#include "cpu/hostfn.h"
#include "sdk/fs/fs_int.h"
#include "sdk/fs/romfs.h"

// Serves the game's calls that list directories, mount the temporary and cache storages and
// enumerate cache storages. Opening a directory or a cache list takes its whole content at once;
// reads then only move a cursor through that snapshot, so later changes on disk don't show in it.
// A handle is a base value plus a row number in a fixed table guarded by fs_lock, and closing it
// empties the row. Cache storages are folders named by their decimal index under the profile's
// cache folder.
FsDir fs_dirs[FS_DIRS];
CacheList *cache_lists[FS_CACHE_LISTS];

namespace {


int romfs_listed(const char *name, int is_dir, u64 size, void *ctx) {
  listing_add(static_cast<Listing *>(ctx), name, is_dir ? 1 : 0, size);
  return 0;
}

// The mode is a mask: 1 asks for folders, 2 for files, 3 for both. It is only stored here and
// applied by ov_read_directory. The listing is made before fs_lock is taken, so a slow disk
// doesn't hold up users of the other tables.
void ov_open_directory(Cpu *c) {
  u64 *out = arg_p<u64>(c, 0);
  const char *path = arg_p<const char>(c, 1);
  int mode = (int)arg_x(c, 2);
  if (mode < 1 || mode > 3 || !out) {
    ret_x(c, FS_INVALID);
    return;
  }
  Listing l{};
  if (path && romfs_owns(path)) {
    u32 r = romfs_list(path, romfs_listed, &l);
    if (r) {
      listing_free(&l);
      ret_x(c, r);
      return;
    }
  } else {
    char host[FS_PATH];
    // A null path also comes this way and is refused with FS_BAD_PATH.
    u32 r = host_path_kind(path, host, nullptr);
    if (r) {
      ret_x(c, r);
      return;
    }
    if (plat_fs_kind(host) != PLAT_FS_DIR) {
      ret_x(c, FS_NOT_FOUND);
      return;
    }
    int rc = listing_host(host, &l);
    if (rc) {
      listing_free(&l);
      ret_x(c, fs_result(rc));
      return;
    }
  }
  plat_mutex_lock(&fs_lock);
  int row = -1;
  for (int i = 0; i < FS_DIRS; i++)
    if (!fs_dirs[i].used) {
      row = i;
      break;
    }
  if (row < 0) {
    plat_mutex_unlock(&fs_lock);
    rt_fatal("fs: host directory handle table full (%d)", FS_DIRS);
  }
  // The row takes over the entry array and its names, so the listing isn't freed here but in
  // ov_close_directory.
  fs_dirs[row] = FsDir{l.e, l.n, 0, mode, 1};
  plat_mutex_unlock(&fs_lock);
  *out = FS_DIR_HANDLE + (u64)row;
  ret_x(c, FS_OK);
}

// Copies entries from the row's cursor on until max are written or the snapshot ends. Entries that
// the mode leaves out still move the cursor but don't count: with mode 1, max 5 and five entries
// left of which two are folders, two are written.
void ov_read_directory(Cpu *c) {
  i64 *count = arg_p<i64>(c, 0);
  FsDirEntry *ents = arg_p<FsDirEntry>(c, 1);
  u64 h = arg_x(c, 2);
  i64 max = (i64)arg_x(c, 3);
  if (max < 0 || !count || h < FS_DIR_HANDLE || h >= FS_DIR_HANDLE + FS_DIRS || (!ents && max)) {
    ret_x(c, FS_INVALID);
    return;
  }
  int row = (int)(h - FS_DIR_HANDLE);
  // The row is consumed by one guest thread at a time; the lock keeps the table consistent.
  plat_mutex_lock(&fs_lock);
  FsDir *d = &fs_dirs[row];
  if (!d->used) {
    plat_mutex_unlock(&fs_lock);
    ret_x(c, FS_INVALID);
    return;
  }
  i64 written = 0;
  // Only the entries that can still be written are made writable.
  i64 room = max < (i64)(d->n - d->next) ? max : (i64)(d->n - d->next);
  // With 10 entries, the cursor at 8 and max 5, room is 2. Skipped entries can only make the
  // number written smaller.
  if (room > 0) mem_thaw((u64)(uintptr_t)ents, (u64)room * sizeof(FsDirEntry));
  while (written < max && d->next < d->n) {
    const Listed &e = d->e[d->next++];
    size_t len = strlen(e.name);
    // The cursor has already moved past this entry, so a name that is too long is left out for
    // good and can't stall later reads.
    if (len > 768) continue;
    bool folder = e.kind == 1;
    if (folder ? !(d->mode & 1) : !(d->mode & 2)) continue;
    FsDirEntry *o = &ents[written++];
    memset(o, 0, sizeof *o);
    // This copies no NUL; the bytes after the name are zero from the memset.
    memcpy(o->name, e.name, len);
    o->type = folder ? FS_ENTRY_DIRECTORY : FS_ENTRY_FILE;
    o->size = folder ? 0 : (i64)e.size;
  }
  plat_mutex_unlock(&fs_lock);
  *count = written;
  ret_x(c, FS_OK);
}

// The row's content is taken out and the row cleared under the lock, and the memory is freed after
// it. A second close of the same handle finds the row unused and is fatal.
void ov_close_directory(Cpu *c) {
  u64 h = arg_x(c, 0);
  Listing l{};
  bool ok = false;
  if (h >= FS_DIR_HANDLE && h < FS_DIR_HANDLE + FS_DIRS) {
    plat_mutex_lock(&fs_lock);
    FsDir *d = &fs_dirs[h - FS_DIR_HANDLE];
    if (d->used) {
      ok = true;
      l = Listing{d->e, d->n, d->n};
      *d = FsDir{};
    }
    plat_mutex_unlock(&fs_lock);
  }
  if (!ok) rt_fatal("fs: close of invalid directory handle %#llx", (unsigned long long)h);
  listing_free(&l);
}

// Fills in a format that takes the profile folder and, for an index of 0 or more, a number:
// "%s/cache/%d" with 3 gives the profile folder followed by "/cache/3". Pass -1 for a format
// without %d. storage_init must have run first, as the callers here see to. A path that doesn't
// fit is fatal, since a cut one would name another folder.
void storage_path(char *out, const char *fmt, int index) {
  int n = index < 0 ? snprintf(out, FS_PATH, fmt, profile) : snprintf(out, FS_PATH, fmt, profile, index);
  if (n < 0 || (size_t)n >= FS_PATH) rt_fatal("fs: %s", "save path");
}

void ov_mount_temp(Cpu *c) {
  storage_init();
  char root[FS_PATH];
  storage_path(root, "%s/temp", -1);
  ret_x(c, mount_add(arg_p<const char>(c, 0), M_TEMP, root));
}

// The two sizes are only checked for being negative; the storage is a plain folder and no space is
// set aside for it.
void ov_create_cache(Cpu *c) {
  int index = (int)arg_x(c, 0);
  i64 a = (i64)arg_x(c, 1), b = (i64)arg_x(c, 2);
  storage_init();
  if (index < 0 || a < 0 || b < 0) {
    ret_x(c, FS_INVALID);
    return;
  }
  char dir[FS_PATH];
  storage_path(dir, "%s/cache/%d", index);
  ret_x(c, fs_result(plat_fs_mkdir(dir)));
}

void ov_delete_cache(Cpu *c) {
  int index = (int)arg_x(c, 0);
  storage_init();
  if (index < 0) {
    ret_x(c, FS_INVALID);
    return;
  }
  char dir[FS_PATH];
  storage_path(dir, "%s/cache/%d", index);
  ret_x(c, remove_tree(dir) == 0 ? FS_OK : FS_NO_STORAGE);
}

void ov_mount_cache(Cpu *c) {
  const char *name = arg_p<const char>(c, 0);
  int index = (int)arg_x(c, 1);
  storage_init();
  char dir[FS_PATH];
  if (index < 0) {
    ret_x(c, FS_NO_STORAGE);
    return;
  }
  storage_path(dir, "%s/cache/%d", index);
  // Mounting creates nothing: the folder must be there from ov_create_cache or an earlier run.
  if (plat_fs_kind(dir) != PLAT_FS_DIR) {
    ret_x(c, FS_NO_STORAGE);
    return;
  }
  ret_x(c, mount_add(name, M_CACHE, dir));
}

// Takes digits only, so folders named "tmp" or "-1" aren't listed as storages. "12" is built up as
// 1, then 1 * 10 + 2.
bool decimal_name(const char *s, int *out) {
  if (!*s) return false;
  long v = 0;
  for (const char *p = s; *p; p++) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > 0x7FFFFFFF) return false;
  }
  *out = (int)v;
  return true;
}

void ov_open_cache_list(Cpu *c) {
  u64 *out = arg_p<u64>(c, 0);
  if (!out) {
    ret_x(c, FS_INVALID);
    return;
  }
  storage_init();
  CacheList *cl = static_cast<CacheList *>(calloc(1, sizeof(CacheList)));
  if (!cl) rt_fatal("fs: %s", "cache list allocation");
  char dir[FS_PATH];
  storage_path(dir, "%s/cache", -1);
  Listing l{};
  // A cache folder that can't be listed gives an empty list, not an error.
  if (listing_host(dir, &l) == PLAT_FS_OK) {
    for (int i = 0; i < l.n && cl->count < 64; i++) {
      int v = 0;
      if (l.e[i].kind == 1 && decimal_name(l.e[i].name, &v)) cl->list[cl->count++] = v;
    }
  }
  listing_free(&l);
  plat_mutex_lock(&fs_lock);
  int slot = -1;
  for (int i = 0; i < FS_CACHE_LISTS; i++)
    if (!cache_lists[i]) {
      slot = i;
      break;
    }
  if (slot < 0) {
    plat_mutex_unlock(&fs_lock);
    // The list never got into the table, so no close would free it.
    free(cl);
    static std::atomic<int> said{0};
    // The exchange lets the message out once per process; the refusal itself is repeated on every
    // such call.
    if (!said.exchange(1))
      rt_log("fs: OpenCacheStorageList refused: %d lists are open (lists that are never closed?)", FS_CACHE_LISTS);
    ret_x(c, FS_INVALID);
    return;
  }
  cache_lists[slot] = cl;
  plat_mutex_unlock(&fs_lock);
  *out = FS_CACHE_LIST_HANDLE + (u64)slot;
  ret_x(c, FS_OK);
}

// The slot of a cache-list handle from the game, or -1: only handles handed out are accepted.
int cache_slot(u64 h) REQUIRES_SHARED(fs_lock) {
  // The range is checked before the subtraction, so the index below always lies inside the table.
  if (h < FS_CACHE_LIST_HANDLE || h >= FS_CACHE_LIST_HANDLE + FS_CACHE_LISTS) return -1;
  int i = (int)(h - FS_CACHE_LIST_HANDLE);
  return cache_lists[i] ? i : -1;
}

struct CacheInfo {
  i32 index;
  u8 reserved[28];
};
static_assert(sizeof(CacheInfo) == 32, "the SDK's cache storage info");

void ov_read_cache_list(Cpu *c) {
  i32 *count = arg_p<i32>(c, 0);
  CacheInfo *infos = arg_p<CacheInfo>(c, 1);
  u64 h = arg_x(c, 2);
  int max = (int)arg_x(c, 3);
  if (max < 0 || !count || (!infos && max)) {
    ret_x(c, FS_INVALID);
    return;
  }
  plat_mutex_lock(&fs_lock);
  int slot = cache_slot(h);
  if (slot < 0) {
    plat_mutex_unlock(&fs_lock);
    ret_x(c, FS_INVALID);
    return;
  }
  CacheList *cl = cache_lists[slot];
  int n = 0;
  // With 5 indices, the cursor at 3 and max 10, room is 2, and just those two records are made
  // writable. Nothing is skipped here, so exactly room records are written.
  int room = max < cl->count - cl->next ? max : cl->count - cl->next;
  if (room > 0) mem_thaw((u64)(uintptr_t)infos, (u64)room * sizeof(CacheInfo));
  while (n < max && cl->next < cl->count) {
    memset(&infos[n], 0, sizeof infos[n]);
    infos[n++].index = cl->list[cl->next++];
  }
  plat_mutex_unlock(&fs_lock);
  *count = n;
  ret_x(c, FS_OK);
}

void ov_close_cache_list(Cpu *c) {
  u64 h = arg_x(c, 0);
  plat_mutex_lock(&fs_lock);
  int slot = cache_slot(h);
  // The pointer is detached under the lock, so a read either ends before this or finds the slot
  // empty. Unlike a directory handle, an unknown one is only logged, and free does nothing with
  // the null.
  CacheList *cl = slot >= 0 ? cache_lists[slot] : nullptr;
  if (slot >= 0) cache_lists[slot] = nullptr;
  plat_mutex_unlock(&fs_lock);
  if (!cl) rt_log("fs: CloseCacheStorageList of unknown handle %#llx ignored", (unsigned long long)h);
  free(cl);
}

// The priority is accepted and ignored.
void ov_set_priority(Cpu *) {}

}  // namespace

// The mangled names carry the parameter types, and these fix the argument index each handler reads
// from.
HOST_OVERRIDE("_ZN2vz2fs13OpenDirectoryEPNS0_15DirectoryHandleEPKci", ov_open_directory);
HOST_OVERRIDE("_ZN2vz2fs13ReadDirectoryEPlPNS0_14DirectoryEntryENS0_15DirectoryHandleEl", ov_read_directory);
HOST_OVERRIDE("_ZN2vz2fs14CloseDirectoryENS0_15DirectoryHandleE", ov_close_directory);
HOST_OVERRIDE("_ZN2vz2fs21MountTemporaryStorageEPKc", ov_mount_temp);
HOST_OVERRIDE("_ZN2vz2fs18CreateCacheStorageEill", ov_create_cache);
HOST_OVERRIDE("_ZN2vz2fs18DeleteCacheStorageEi", ov_delete_cache);
HOST_OVERRIDE("_ZN2vz2fs17MountCacheStorageEPKci", ov_mount_cache);
HOST_OVERRIDE("_ZN2vz2fs20OpenCacheStorageListEPNS0_22CacheStorageListHandleE", ov_open_cache_list);
HOST_OVERRIDE("_ZN2vz2fs20ReadCacheStorageListEPiPNS0_16CacheStorageInfoENS0_22CacheStorageListHandleEi",
              ov_read_cache_list);
HOST_OVERRIDE("_ZN2vz2fs21CloseCacheStorageListENS0_22CacheStorageListHandleE", ov_close_cache_list);
HOST_OVERRIDE("_ZN2vz2fs26SetPriorityOnCurrentThreadENS0_8PriorityE", ov_set_priority);
