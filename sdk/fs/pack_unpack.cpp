// The package extractor (kzv --unpack PACKAGE DEST [PREFIX...]): writes a package's files, or
// those under the given prefixes, into DEST/exefs and DEST/romfs, with counts and progress on
// standard output. Each file is streamed, a piece at a time, whatever its size, and nothing
// inside DEST is followed when it is a link.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/plat_file.h"
#include "platform/plat_fs.h"
#include "sdk/fs/pack.h"
#include "sdk/fs/pack_int.h"

namespace {

constexpr size_t kPathMax = 4200;
const char *const kPartName[2] = {"exefs", "romfs"};

// The row's "part/name" starts with the prefix, which ends at a component boundary.
bool selected(int part, const char *name, int nprefix, char **prefix) {
  if (nprefix == 0) return true;
  const char *pn = kPartName[part];
  size_t pl = strlen(pn);
  for (int i = 0; i < nprefix; ++i) {
    const char *x = prefix[i];
    size_t xl = strlen(x);
    if (xl <= pl) {
      if (strncmp(pn, x, xl) == 0 && (xl == pl || pn[xl] == '/')) return true;
      continue;
    }
    if (strncmp(pn, x, pl) != 0 || x[pl] != '/') continue;
    x += pl + 1;
    xl -= pl + 1;
    if (strncmp(name, x, xl) == 0 && (name[xl] == 0 || name[xl] == '/')) return true;
  }
  return false;
}

// The open output file of one row: pieces go to it in order. Pieces of zeros are not written
// but left as a hole that the final size fills, so a large empty stretch costs no disk.
struct Writer {
  PlatFile *f;
  u64 at;
  bool failed;
};

bool all_zero(const u8 *p, size_t n) {
  static const u8 zeros[4096] = {};
  for (size_t at = 0; at < n; at += sizeof zeros) {
    size_t k = n - at < sizeof zeros ? n - at : sizeof zeros;
    if (memcmp(p + at, zeros, k) != 0) return false;
  }
  return true;
}

bool put_piece(void *ctx, const void *data, size_t len) {
  Writer *w = (Writer *)ctx;
  const u8 *p = (const u8 *)data;
  if (!all_zero(p, len)) {
    for (size_t done = 0; done < len;) {
      u32 n = len - done < (1u << 30) ? (u32)(len - done) : (1u << 30);
      if (plat_file_pwrite(w->f, p + done, n, w->at + done) != (int)n) {
        w->failed = true;
        return false;
      }
      done += n;
    }
  }
  w->at += len;
  return true;
}

// Streams the row into f: 0, or 1 when it could not be read and 2 when it could not be written.
int write_row(Pack *p, const PackEntry *row, PlatFile *f) {
  Writer w{f, 0, false};
  if (!pack_read_pieces(p, row, put_piece, &w)) return w.failed ? 2 : 1;
  return plat_file_set_size(f, row->size) == PLAT_FS_OK ? 0 : 2;
}

}  // namespace

// The package reader refuses such names already; the extractor checks again so that no reader
// (of this format or another) can make it write outside DEST.
bool pack_unpack_name_ok(const char *name) {
  const char *p = name;
  for (;;) {
    const char *e = strchr(p, '/');
    size_t len = e ? (size_t)(e - p) : strlen(p);
    if (len == 0 || (len == 1 && p[0] == '.') || (len == 2 && p[0] == '.' && p[1] == '.')) return false;
    if (memchr(p, '\\', len)) return false;
    if (!e) return true;
    p = e + 1;
  }
}

int pack_unpack_main(int argc, char **argv) {
  if (argc < 2) {
    fputs("usage: kzv --unpack PACKAGE DEST [PREFIX...]\n", stderr);
    return 2;
  }
  const char *package = argv[0], *dest = argv[1];
  char **prefix = argv + 2;
  int nprefix = argc - 2;
  Pack *p = pack_open(package);
  if (!p) {
    fprintf(stderr, "unpack: %s is not a readable .dpq or .zj package (see the log)\n", package);
    return 1;
  }
  unsigned long long files = 0, total = 0;
  for (int part = 0; part < 2; ++part) {
    const PackEntry *rows;
    size_t n = pack_entries(p, part, &rows);
    for (size_t i = 0; i < n; ++i) {
      if (!selected(part, rows[i].name, nprefix, prefix)) continue;
      ++files;
      total += rows[i].size;
    }
  }
  printf("unpack: %llu files, %llu bytes\n", files, total);
  fflush(stdout);
  if (strcmp(dest, "-") == 0) return 0;

  unsigned long long done = 0, next = 0;
  static char target[kPathMax + 1];
  bool dest_made = false;
  for (int part = 0; part < 2; ++part) {
    const PackEntry *rows;
    size_t n = pack_entries(p, part, &rows);
    for (size_t i = 0; i < n; ++i) {
      const PackEntry *row = &rows[i];
      if (!selected(part, row->name, nprefix, prefix)) continue;
      int len = snprintf(target, sizeof target, "%s/%s/%s", dest, kPartName[part], row->name);
      if (len < 0 || (size_t)len >= kPathMax) {
        fprintf(stderr, "unpack: path too long: %s\n", row->name);
        return 1;
      }
      if (!pack_unpack_name_ok(row->name)) {
        fprintf(stderr, "unpack: %s: %s\n", row->name, "outside the destination");
        return 1;
      }
      if (!dest_made) plat_file_mkdir_p(dest);
      dest_made = true;
      const char *rel = target + strlen(dest) + 1;
      size_t link = 0;
      PlatFile *f = plat_fs_create_inside(dest, rel, nullptr, &link);
      if (!f && link) {
        fprintf(stderr, "unpack: %s: %.*s is a link; links inside the destination are not followed\n", row->name,
                (int)(rel - target + link), target);
        return 1;
      }
      int rc = 2;
      if (f) {
        rc = write_row(p, row, f);
        plat_file_close(f);
        if (rc) (void)plat_fs_unlink(target);  // no partial file that looks whole
      }
      if (rc) {
        fprintf(stderr, "unpack: %s: %s\n", row->name, rc == 1 ? "cannot read" : "cannot write");
        return 1;
      }
      done += row->size;
      if (done >= next || done == total) {
        printf("progress %llu %llu\n", done, total);
        fflush(stdout);
        next = done + total / 100;
      }
    }
  }
  return 0;
}
