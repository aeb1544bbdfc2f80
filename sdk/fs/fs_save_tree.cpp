// Folder trees of the save store: copying against a base (unchanged files become hard links),
// comparing, removing and creating.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/host.h"
#include "platform/plat_clock.h"
#include "platform/plat_file.h"
#include "sdk/fs/fs_int.h"

// Path and OS error of the first failed removal; note_failure writes them only while this string
// is empty, so clear it before a removal whose failure you want to see.
char remove_failed[FS_PATH];
int remove_error;
// Counts both files of each compared chunk: two 3 MiB files with equal bytes add 6 MiB.
std::atomic<u64> compare_bytes;

// The caller frees the result, which is never null. The 2 extra bytes hold the slash and the
// terminator.
char *fs_join(const char *a, const char *b) {
  size_t n = strlen(a) + strlen(b) + 2;
  char *p = static_cast<char *>(malloc(n));
  if (!p) rt_fatal("fs: %s", "path allocation");
  snprintf(p, n, "%s/%s", a, b);
  return p;
}

namespace {

constexpr u32 CHUNK = 1u << 20;

int by_name(const void *a, const void *b) {
  return strcmp(static_cast<const Listed *>(a)->name, static_cast<const Listed *>(b)->name);
}

// The entry of that name in a listing sorted by by_name, or -1.
int find(const Listing &l, const char *name) {
  if (l.n == 0) return -1;  // an empty listing has no array to search
  Listed key{const_cast<char *>(name), 0, 0};
  const void *hit = bsearch(&key, l.e, (size_t)l.n, sizeof(Listed), by_name);
  return hit ? (int)(static_cast<const Listed *>(hit) - l.e) : -1;
}

// 1 when the two files hold the same bytes.
int same_bytes(const char *a, const char *b) {
  PlatFile *fa = plat_file_open(a), *fb = fa ? plat_file_open(b) : nullptr;
  int same = 0;
  PlatFileId ia, ib;
  // Unequal sizes settle it without reading; two empty files skip the loop and count as the same.
  if (fa && fb && plat_file_id(fa, &ia) && plat_file_id(fb, &ib) && ia.size == ib.size) {
    u8 *buf = static_cast<u8 *>(malloc(2 * (size_t)CHUNK));
    if (!buf) rt_fatal("fs: %s", "compare buffer");
    same = 1;
    for (u64 at = 0; at < ia.size && same;) {
      u32 n = ia.size - at < CHUNK ? (u32)(ia.size - at) : CHUNK;
      int ra = plat_file_pread(fa, buf, n, at), rb = plat_file_pread(fb, buf + CHUNK, n, at);
      compare_bytes.fetch_add(2 * (u64)n, std::memory_order_relaxed);
      // A failed or short read counts as a difference, so copy_rec falls back to copying the file
      // instead of linking it.
      if (ra != (int)n || rb != (int)n || memcmp(buf, buf + CHUNK, n) != 0) same = 0;
      at += n;
    }
    free(buf);
  }
  if (fa) plat_file_close(fa);
  if (fb) plat_file_close(fb);
  return same;
}

// Copies until a read returns 0 bytes. On failure it returns -1 and leaves the partial dst in
// place; bytes keeps what was written.
int copy_file(const char *src, const char *dst, int durable, u64 *bytes) {
  PlatFile *in = plat_file_open(src);
  if (!in) return -1;
  int err = 0;
  PlatFile *out = plat_fs_create(dst, &err);
  if (!out) {
    plat_file_close(in);
    return -1;
  }
  u8 *buf = static_cast<u8 *>(malloc(CHUNK));
  if (!buf) rt_fatal("fs: %s", "copy buffer");
  int rc = 0;
  for (u64 at = 0;;) {
    int n = plat_file_pread(in, buf, CHUNK, at);
    if (n == 0) break;
    if (n < 0 || plat_file_pwrite(out, buf, (u32)n, at) != n) {
      rc = -1;
      break;
    }
    at += (u64)n;
    *bytes += (u64)n;
  }
  free(buf);
  if (rc == 0 && durable && !plat_file_fsync(out)) rc = -1;
  plat_file_close(out);
  plat_file_close(in);
  return rc;
}

// root_len: with the change record, the length of the working copy's path (src below it);
// 0 without.
int copy_rec(const char *src, const char *dst, const char *base, int durable, int *nfiles, int *nlinked,
             u64 *bytes, size_t root_len) {
  // An existing dst fails too, so a copy never merges into an older folder.
  if (plat_fs_mkdir(dst) != PLAT_FS_OK) return -1;
  Listing l{}, lb{};
  if (listing_host(src, &l) != PLAT_FS_OK) {
    listing_free(&l);
    return -1;
  }
  // The base only saves work: if it cannot be listed, every file below is copied in full.
  if (base && listing_host(base, &lb) != PLAT_FS_OK) base = nullptr;
  if (base && lb.n > 1) qsort(lb.e, (size_t)lb.n, sizeof(Listed), by_name);
  int rc = 0;
  for (int i = 0; i < l.n && rc == 0; i++) {
    const Listed &e = l.e[i];
    // Kind 0 is a file and 1 a folder; kind 2 is left out of the copy, while same_tree treats it
    // as a difference.
    if (e.kind == 2) continue;
    char *s = fs_join(src, e.name), *d = fs_join(dst, e.name);
    int bi = base ? find(lb, e.name) : -1;
    char *b = bi >= 0 ? fs_join(base, e.name) : nullptr;
    if (e.kind == 1) {
      rc = copy_rec(s, d, b && lb.e[bi].kind == 1 ? b : nullptr, durable, nfiles, nlinked, bytes, root_len);
    } else {
      // With root_len, equal sizes and no recorded change avoid reading either file. For src
      // "/s/work", root_len is 7, so "/s/work/a/b" is looked up as "a/b". A marked file is still
      // compared by bytes, as it may have been rewritten unchanged.
      bool same = b && lb.e[bi].kind == 0 &&
                  ((root_len && lb.e[bi].size == e.size && save_track_unchanged(s + root_len + 1)) ||
                   same_bytes(s, b));
      // Links to the base's file, not to src, so later writes to the working copy cannot reach the
      // new tree. If linking fails, the file is copied.
      bool linked = same && plat_fs_link(b, d) == PLAT_FS_OK;
      if (linked) (*nlinked)++;
      else rc = copy_file(s, d, durable, bytes);
      if (rc == 0) {
        (*nfiles)++;
        if (durable && tx_crash_point()) rc = -1;
      }
    }
    free(s);
    free(d);
    free(b);
  }
  listing_free(&l);
  listing_free(&lb);
  // Flushed last, once the folder holds all its entries; subfolders have flushed themselves during
  // the recursion.
  if (rc == 0 && durable && !plat_fs_sync_dir(dst)) rc = -1;
  return rc;
}

// Call it right after the failing operation, before another platform call can replace the OS
// error.
void note_failure(const char *path) {
  if (remove_failed[0]) return;
  snprintf(remove_failed, sizeof remove_failed, "%s", path);
  remove_error = plat_fs_os_error();
}

// Removes path; a failure inside a read-only folder is retried once with the folder writable.
int remove_entry(const char *dir, const char *path, bool folder) {
  int rc = folder ? plat_fs_rmdir(path) : plat_fs_unlink(path);
  // The top-level call passes no dir, so the parent of the removed tree is never made writable.
  if (rc == PLAT_FS_BUSY && dir && plat_file_set_readonly(dir, 0))
    rc = folder ? plat_fs_rmdir(path) : plat_fs_unlink(path);
  return rc;
}

int remove_in(const char *dir, const char *path);

// Goes on after a failed entry, so as much as possible is removed, and still returns -1.
int empty_in(const char *path) {
  Listing l{};
  int rc = listing_host(path, &l);
  if (rc == PLAT_FS_BUSY && plat_file_set_readonly(path, 0)) rc = listing_host(path, &l);
  if (rc != PLAT_FS_OK) {
    note_failure(path);
    listing_free(&l);
    return -1;
  }
  int result = 0;
  for (int i = 0; i < l.n; i++) {
    char *p = fs_join(path, l.e[i].name);
    if (remove_in(path, p) != 0) result = -1;
    free(p);
  }
  listing_free(&l);
  return result;
}

// A path that is already gone counts as removed. Links are removed themselves and never descended
// into, so their targets keep their contents.
int remove_in(const char *dir, const char *path) {
  int k = plat_fs_kind(path);
  if (k == PLAT_FS_MISSING) return 0;
  int rc;
  if (k == PLAT_FS_FILE) {
    rc = remove_entry(dir, path, false);
  } else if (k == PLAT_FS_LINK) {
    rc = remove_entry(dir, path, false);
    // A link may need folder removal instead of file removal, depending on what it points to.
    if (rc != PLAT_FS_OK) rc = remove_entry(dir, path, true);
  } else {
    // The failure inside has already been noted, and a folder that is not empty cannot be removed.
    if (empty_in(path) != 0) return -1;
    rc = remove_entry(dir, path, true);
  }
  if (rc != PLAT_FS_OK && rc != PLAT_FS_NOT_FOUND) {
    note_failure(path);
    return -1;
  }
  return 0;
}

}  // namespace

// The counters are added to, not reset. Pass tracked only when src is the working copy's root,
// since the change record holds paths relative to it.
int copy_tree(const char *src, const char *dst, const char *base, int durable, int *nfiles, int *nlinked,
              u64 *bytes, int tracked) {
  return copy_rec(src, dst, base, durable, nfiles, nlinked, bytes, tracked ? strlen(src) : 0);
}

// Compares file identity, not contents: 1 means every file pair is one file on disk under two
// names. Separate copies with equal bytes give 0.
int same_tree(const char *a, const char *b) {
  Listing la{}, lb{};
  int same = listing_host(a, &la) == PLAT_FS_OK && listing_host(b, &lb) == PLAT_FS_OK && la.n == lb.n;
  if (same && la.n > 1) {
    qsort(la.e, (size_t)la.n, sizeof(Listed), by_name);
    qsort(lb.e, (size_t)lb.n, sizeof(Listed), by_name);
  }
  for (int i = 0; same && i < la.n; i++) {
    const Listed &x = la.e[i], &y = lb.e[i];
    if (strcmp(x.name, y.name) != 0 || x.kind != y.kind || x.kind == 2) {
      same = 0;
      break;
    }
    char *pa = fs_join(a, x.name), *pb = fs_join(b, y.name);
    if (x.kind == 1) {
      same = same_tree(pa, pb);
    } else {
      PlatFile *fa = plat_file_open(pa), *fb = fa ? plat_file_open(pb) : nullptr;
      PlatFileId ia, ib;
      same = fa && fb && plat_file_id(fa, &ia) && plat_file_id(fb, &ib) && ia.volume == ib.volume &&
             ia.file_id == ib.file_id;
      if (fa) plat_file_close(fa);
      if (fb) plat_file_close(fb);
    }
    free(pa);
    free(pb);
  }
  listing_free(&la);
  listing_free(&lb);
  return same;
}

int remove_tree(const char *path) { return remove_in(nullptr, path); }

int empty_tree(const char *path) { return empty_in(path); }

// OS error of the first rename whose folder flush failed, 0 if none; later ones do not replace it.
int tx_unflushed;

// Only a busy result is retried, with 50 ms after each attempt, so 20 tries wait about a second at
// most. A move that could not be flushed still returns success.
int tx_rename(const char *from, const char *to, int tries) {
  int rc = PLAT_FS_ERROR;
  for (int i = 0; i < tries; i++) {
    rc = tx_rename_fn(from, to, 1);
    if (rc != PLAT_FS_BUSY) break;
    plat_sleep_ms(50);
  }
  if (rc == PLAT_FS_OK) {
    if (int e = plat_fs_last_unflushed()) {
      rt_log("fs: save store: %s is now %s, but its folder could not be flushed (OS error %d); a power loss may "
             "undo the move",
             from, to, e);
      if (!tx_unflushed) tx_unflushed = e;
    }
  }
  return rc;
}

void make_dirs(const char *path) {
  char p[FS_PATH];
  if (strlen(path) >= sizeof p) rt_fatal("fs: %s", "profile path");
  snprintf(p, sizeof p, "%s", path);
  for (size_t i = 1; p[i]; i++) {
    // Skips the separator after a drive colon: "C:/a/b" creates "C:/a" here and "C:/a/b" after the
    // loop.
    if ((p[i] == '/' || p[i] == '\\') && p[i - 1] != ':') {
      char c = p[i];
      p[i] = 0;
      (void)plat_fs_mkdir(p);  // a prefix that exists or cannot be made shows in the last step
      p[i] = c;
    }
  }
  int rc = plat_fs_mkdir(p);
  if (rc != PLAT_FS_OK && !(rc == PLAT_FS_EXISTS && plat_fs_kind(p) == PLAT_FS_DIR))
    rt_fatal("fs: cannot create directory %s", p);
}
