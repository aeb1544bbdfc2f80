// The game data mount: the name the game mounts its read-only data under, the open files'
// handles, and reads served from the overlays or the game's own files.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "core/hack/hack.h"
#include "core/memory/memory.h"
#include "cpu/hostfn.h"
#include "platform/plat_thread.h"
#include "sdk/fs/fs.h"
#include "sdk/fs/romfs.h"
#include "sdk/fs/romfs_int.h"
#include "sdk/fs/romfs_path.h"

namespace {

// Hands out numbered handles for open game files and serves their reads from an overlay's host
// file, the package, a loose file or a decompressed copy. romfs_open turns a path into an index
// number, chooses the source and stores it in a slot; romfs_read and romfs_size copy the slot out
// and work on the copy, and romfs_close empties it. One lock guards the mount name and the slot
// table. The index in R is read without it, because it stays unchanged once fs_init, which
// romfs_mount calls, has finished.
constexpr u32 RC_INVALID = 0xE402;
constexpr u32 RC_NOT_FOUND = 0x202;
constexpr u32 RC_READ_ONLY = 0x6402;
// A handle is this base plus its slot, so slot 5 is 0x100000005. Slot 0 is never handed out, which
// leaves 65535 usable slots.
constexpr u64 kHandleBase = 0x100000000ull;
constexpr int kSlots = 65536;
constexpr u64 kChunk = 64ull << 20;
constexpr size_t kPathMax = 4096;

PlatMutex lock;
char mount_name[32] GUARDED_BY(lock);
// Slot k: index row + 1 (0: free), overlay position + 1 (0: the game's own file), the file and
// the offset of the data in it, or a decompressed copy owned by the slot.
u64 handles[kSlots] GUARDED_BY(lock);
u32 handle_ovl[kSlots] GUARDED_BY(lock);
PlatFile *handle_file[kSlots] GUARDED_BY(lock);
u64 handle_base[kSlots] GUARDED_BY(lock);
u8 *handle_mem[kSlots] GUARDED_BY(lock);
int lowest_free GUARDED_BY(lock) = 1;  // no free slot lies below it

// One slot's values outside the table. A copy made by read_slot owns nothing; the table keeps the
// file and memory until romfs_close.
struct Slot {
  u64 index1;
  u32 ovl;
  PlatFile *file;
  u64 base;
  u8 *mem;
};

// The length limit leaves room for the terminator in mount_name, and ':' is barred because it ends
// the mount name in a path.
bool valid_mount_name(const char *name) {
  if (!name || !*name || strlen(name) >= 32) return false;
  if (strpbrk(name, "/\\:")) return false;
  return strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// The mounted name, copied out (empty when none).
void mounted(char out[32]) {
  plat_mutex_lock_shared(&lock);
  memcpy(out, mount_name, 32);
  plat_mutex_unlock_shared(&lock);
}

// Takes the lowest free slot. If slots 1 to 3 are taken and 2 is closed, lowest_free becomes 2,
// the next file gets 2, and the search after that starts at 3. The slot takes over s.file and
// s.mem.
int take_slot(const Slot &s) {
  plat_mutex_lock(&lock);
  int k = lowest_free;
  while (k < kSlots && handles[k]) ++k;
  if (k >= kSlots) rt_fatal("RomFS file handle table full (%d)", kSlots);
  handles[k] = s.index1;
  handle_ovl[k] = s.ovl;
  handle_file[k] = s.file;
  handle_base[k] = s.base;
  handle_mem[k] = s.mem;
  lowest_free = k + 1;
  plat_mutex_unlock(&lock);
  return k;
}

// False for a number out of range and for a free slot. The copy does not keep the file open, so a
// handle must stay open until reads on it have returned.
bool read_slot(u64 h, Slot *s) {
  if (!romfs_handle(h)) return false;
  int k = (int)(h - kHandleBase);
  plat_mutex_lock_shared(&lock);
  *s = {handles[k], handle_ovl[k], handle_file[k], handle_base[k], handle_mem[k]};
  plat_mutex_unlock_shared(&lock);
  return s->index1 != 0;
}

// Size alone would miss a file swapped for another of equal length, so the identity and both times
// must match too.
bool same_file(const PlatFileId &a, const PlatFileId &b) {
  return a.volume == b.volume && a.file_id == b.file_id && a.size == b.size && a.write_time == b.write_time &&
         a.create_time == b.create_time;
}

// The folder prefix "<rel>/" of a path inside the mount ("" for its root); false when too long.
bool dir_prefix(const char *rel, char *out) {
  // "Mals" and "Mals/" both become "Mals/". The closing slash keeps the folder from matching names
  // such as "Mals2/a".
  size_t n = strlen(rel);
  if (n && rel[n - 1] == '/') --n;  // the trailing '/' the path rule allows
  // Two more characters are needed: the slash and the terminator.
  if (n + 2 > kPathMax) return false;
  memcpy(out, rel, n);
  if (n) out[n++] = '/';
  out[n] = 0;
  return true;
}

// The path inside the mount, or "" for its root, or NULL.
const char *inside(const char *path) {
  char name[32];
  mounted(name);
  if (romfs_path_is_root(name, path)) return "";
  return romfs_path_rule(name, path);
}

struct ListRun {
  const char *prefix;
  size_t plen;
  // The folder reported last. Remembering one is enough within a sorted run, where all names of a
  // folder stand together.
  char last_dir[1024];
  RomfsListFn fn;
  void *ctx;
  bool stopped;
};

// Reports one name under the prefix: its first component as a folder, or the file itself.
void list_name(ListRun *r, const char *name, u64 index) {
  // With the prefix "Mals/", the name "Mals/USen/a" leaves "USen/a" and is reported as the folder
  // "USen", while "Mals/b" is reported as the file "b".
  const char *rest = name + r->plen;
  const char *slash = strchr(rest, '/');
  if (slash) {
    size_t n = (size_t)(slash - rest);
    if (n >= sizeof r->last_dir) return;
    // The second test is needed for names that begin alike: after "USen", the folder "US" matches
    // in its 2 characters, but last_dir[2] is 'e', so it is still reported.
    if (strncmp(r->last_dir, rest, n) == 0 && r->last_dir[n] == 0) return;
    memcpy(r->last_dir, rest, n);
    r->last_dir[n] = 0;
    r->stopped = r->fn(r->last_dir, 1, 0, r->ctx) != 0;
  } else {
    r->stopped = r->fn(rest, 0, romfs_index_size(index), r->ctx) != 0;
  }
}

}  // namespace

int romfs_handle(u64 h) { return h > kHandleBase && h < kHandleBase + kSlots; }

const char *romfs_path_relative(const char *mount, const char *path) { return romfs_path_rule(mount, path); }

// With "rom" mounted, "rom:/a" belongs to the mount and "rom2:/a" does not. While nothing is
// mounted the name is empty and no path is owned.
int romfs_owns(const char *path) {
  if (!path) return 0;
  char name[32];
  mounted(name);
  size_t n = strlen(name);
  return n && strncmp(path, name, n) == 0 && path[n] == ':';
}

// Builds the index before the name is set, so lookups through the mount find it complete. Mounting
// the same name again succeeds; a second, different name is fatal.
u32 romfs_mount(const char *name) {
  fs_init();
  if (!valid_mount_name(name)) return RC_INVALID;
  plat_mutex_lock(&lock);
  if (mount_name[0] && strcmp(mount_name, name) != 0) rt_fatal("second RomFS mount %s (%s is mounted)", name, mount_name);
  snprintf(mount_name, sizeof mount_name, "%s", name);
  plat_mutex_unlock(&lock);
  rt_log("fs mount %s: -> RomFS", name);
  return 0;
}

u32 romfs_open(u64 *handle, const char *path, int mode) {
  fs_trace("rom", path);
  if (path) skip_file_opened(path);
  // Mode 1 is the only one accepted, and a null handle pointer gets the same result code as a
  // wrong mode.
  if (mode != 1 || !handle) return RC_READ_ONLY;
  char name[32];
  mounted(name);
  const char *rel = romfs_path_rule(name, path);
  if (!rel) return RC_NOT_FOUND;
  u64 index = file_index(rel);
  if (index == ROMFS_UNNUMBERED) return RC_NOT_FOUND;
  // Stored as index + 1, since 0 marks a free slot and row 0 is a real file.
  Slot s = {index + 1, 0, nullptr, 0, nullptr};
  if (const RomfsOverlay *o = romfs_overlay_of(index)) {
    // The file served must be the one verified at start, not one put there since.
    s.ovl = (u32)(o - R.overlays) + 1;
    s.file = plat_file_open(o->path);
    if (!s.file) rt_fatal("RomFS overlay %s is missing or changed since the start check (restart the game)", o->path);
    PlatFileId id;
    // The identity is asked of the opened file, not of its path, so the file compared is the very
    // one later reads will use.
    if (!plat_file_id(s.file, &id)) rt_fatal("RomFS: %s", "file information");
    if (!same_file(id, o->id))
      rt_fatal("RomFS overlay %s is missing or changed since the start check (restart the game)", o->path);
  } else {
    void *mem = nullptr;
    int ok = row_open(index, &s.file, &s.base, &mem);
    s.mem = (u8 *)mem;
    // These rows open with neither file nor memory, so without this test they would be reported as
    // not found.
    bool through_package = R.package && R.package_rows[index].kind == PACK_READ;
    if (!ok || (!s.file && !s.mem && !through_package)) return RC_NOT_FOUND;
  }
  *handle = kHandleBase + (u64)take_slot(s);
  return 0;
}

// Reads are clipped at the end: 64 bytes at offset 80 of a 100-byte file give 20. An offset equal
// to the size succeeds with a count of 0, and one beyond it is invalid.
u32 romfs_read(u64 *count, u64 handle, i64 offset, void *buf, u64 size) {
  if (!romfs_handle(handle) || !count || offset < 0) return RC_INVALID;
  Slot s;
  if (!read_slot(handle, &s)) return RC_INVALID;
  u64 index = s.index1 - 1;
  // Added files have numbers past the last row, so romfs_row must not be asked about them; they
  // always come with an overlay, whose size is used.
  u64 fsize = s.ovl ? R.overlays[s.ovl - 1].size : romfs_row(index)->size;
  u64 off = (u64)offset;
  if (off > fsize || (!buf && size)) return RC_INVALID;
  u64 n = size < fsize - off ? size : fsize - off;
  u8 *out = static_cast<u8 *>(buf);
  if (n && s.mem) {
    mem_thaw((u64)out, n);
    memcpy(out, s.mem + off, n);
  } else if (n && !s.file) {
    // Neither memory nor file means a PACK_READ row, the only kind romfs_open lets through that
    // way.
    mem_thaw((u64)out, n);
    if (!pack_read_at(R.package, &R.package_rows[index], off, out, n))
      rt_fatal("RomFS: read of %s at %#llx failed (see the log)", romfs_row_name(index), (unsigned long long)off);
  } else {
    // Continues after short reads. s.base is 0 for loose and overlay files and the start of the
    // data for raw package rows. With n 0 the loop does not run.
    for (u64 done = 0; done < n;) {
      u64 chunk = n - done < kChunk ? n - done : kChunk;
      mem_thaw((u64)(out + done), chunk);
      int got = plat_file_pread(s.file, out + done, (u32)chunk, s.base + off + done);
      if (got == -2)
        rt_log("RomFS: read of %u bytes into %p refused: the buffer is not writable", (unsigned)chunk, (void *)(out + done));
      if (got <= 0) rt_fatal("RomFS read failure at %#llx", (unsigned long long)(off + done));
      done += (u64)got;
    }
  }
  *count = n;
  return 0;
}

u32 romfs_size(i64 *size, u64 handle) {
  Slot s;
  if (!size || !read_slot(handle, &s)) return RC_INVALID;
  *size = (i64)(s.ovl ? R.overlays[s.ovl - 1].size : romfs_row(s.index1 - 1)->size);
  return 0;
}

// Empties the slot under the lock but closes and frees after it, so other threads do not wait for
// the host. Closing a handle twice is fatal unless its slot has been reused.
void romfs_close(u64 handle) {
  if (!romfs_handle(handle)) rt_fatal("RomFS: close of invalid file handle %#llx", (unsigned long long)handle);
  int k = (int)(handle - kHandleBase);
  plat_mutex_lock(&lock);
  if (!handles[k]) rt_fatal("RomFS: close of invalid file handle %#llx", (unsigned long long)handle);
  PlatFile *file = handle_file[k];
  u8 *mem = handle_mem[k];
  handles[k] = 0;
  handle_ovl[k] = 0;
  handle_file[k] = nullptr;
  handle_base[k] = 0;
  handle_mem[k] = nullptr;
  if (k < lowest_free) lowest_free = k;
  plat_mutex_unlock(&lock);
  if (file && !romfs_shared_file(file)) plat_file_close(file);
  free(mem);
}

u32 romfs_entry_type(i32 *type, const char *path) {
  if (!type) return RC_INVALID;
  const char *rel = inside(path);
  if (!rel) return RC_NOT_FOUND;
  // A path with a trailing slash can only be a folder, so the file lookup is skipped.
  if (*rel && rel[strlen(rel) - 1] != '/' && file_index(rel) != ROMFS_UNNUMBERED) {
    *type = 1;
    return 0;
  }
  char prefix[kPathMax];
  if (!dir_prefix(rel, prefix)) return RC_INVALID;
  size_t plen = strlen(prefix);
  u64 i = romfs_lower_bound(prefix);
  size_t k = romfs_added_lower_bound(prefix);
  // Folders have no rows of their own: one exists when some name starts with its prefix. Looking
  // at the first name not below the prefix is enough, because matching names would begin there.
  if ((i < R.file_count && strncmp(romfs_row_name(i), prefix, plen) == 0) ||
      (k < R.nadded && strncmp(R.added[k], prefix, plen) == 0)) {
    *type = 0;
    return 0;
  }
  return RC_NOT_FOUND;
}

u32 romfs_list(const char *path, RomfsListFn fn, void *ctx) {
  const char *rel = inside(path);
  if (!rel) return RC_NOT_FOUND;
  char prefix[kPathMax];
  if (!dir_prefix(rel, prefix)) return RC_INVALID;
  ListRun r = {};
  r.prefix = prefix;
  r.plen = strlen(prefix);
  r.fn = fn;
  r.ctx = ctx;
  bool any = false;
  for (u64 i = romfs_lower_bound(prefix); i < R.file_count && !r.stopped; ++i) {
    const char *name = romfs_row_name(i);
    if (strncmp(name, prefix, r.plen) != 0) break;
    // Set before the callback runs, so a listing the callback stops early still returns 0.
    any = true;
    list_name(&r, name, i);
  }
  r.last_dir[0] = 0;
  for (size_t k = romfs_added_lower_bound(prefix); k < R.nadded && !r.stopped; ++k) {
    if (strncmp(R.added[k], prefix, r.plen) != 0) break;
    any = true;
    list_name(&r, R.added[k], R.file_count + k);
  }
  return any ? 0 : RC_NOT_FOUND;
}

void romfs_test_fill_handles(u64 n) {
  // The index value 1 is what marks each slot as taken.
  for (u64 i = 0; i < n; ++i) take_slot({1, 0, nullptr, 0, nullptr});
}

void romfs_test_reset_mount(void) {
  plat_mutex_lock(&lock);
  for (int k = 1; k < kSlots; ++k) {
    if (handle_file[k] && !romfs_shared_file(handle_file[k])) plat_file_close(handle_file[k]);
    free(handle_mem[k]);
    handles[k] = 0;
    handle_ovl[k] = 0;
    handle_file[k] = nullptr;
    handle_base[k] = 0;
    handle_mem[k] = nullptr;
  }
  lowest_free = 1;
  mount_name[0] = 0;
  plat_mutex_unlock(&lock);
}

void romfs_test_reset(void) {
  // Has to come before the index reset: romfs_shared_file needs R.package to recognise the
  // package's file, which would otherwise be closed like an ordinary one.
  romfs_test_reset_mount();
  romfs_test_reset_index();
  romfs_test_reset_res();
}

namespace {

// vz::fs::MountRom(char const*, void*, unsigned long): the cache is not needed.
void ov_mount_rom(Cpu *c) { ret_x(c, romfs_mount(arg_p<const char>(c, 0))); }

// vz::fs::QueryMountRomCacheSize(unsigned long*): no cache.
void ov_query_cache(Cpu *c) {
  u64 *out = arg_p<u64>(c, 0);
  if (!out) {
    ret_x(c, RC_INVALID);
    return;
  }
  mem_thaw((u64)out, sizeof *out);
  *out = 0;
  ret_x(c, 0);
}

// vz::fs::InitializeForApplication(): builds the index; no result.
void ov_initialize(Cpu *) { fs_init(); }

}  // namespace

// The strings are mangled C++ names that encode the parameters too (PKcPvm here), so each must
// match the game's symbol exactly.
HOST_OVERRIDE("_ZN2vz2fs8MountRomEPKcPvm", ov_mount_rom);
HOST_OVERRIDE("_ZN2vz2fs22QueryMountRomCacheSizeEPm", ov_query_cache);
HOST_OVERRIDE("_ZN2vz2fs24InitializeForApplicationEv", ov_initialize);
