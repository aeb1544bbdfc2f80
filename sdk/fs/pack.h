// Game packages: one file that holds the game's exefs and romfs, as a DPQ or a ZJ package. The
// front end hides which: it opens a package once per path, lists its two parts as rows sorted
// by name, and reads a row whole or at an offset.
#pragma once

#include <cstddef>

#include "platform/plat_types.h"

struct PlatFile;

// How a row's bytes are stored.
enum {
  PACK_RAW = 0,    // as they are, readable at any offset from the package file
  PACK_WHOLE = 1,  // one zstd frame, readable only whole
  PACK_READ = 2,   // through the ZJ reader, at any offset
};

// The two parts of a package.
enum {
  PACK_EXEFS = 0,
  PACK_ROMFS = 1,
};

// One file of a package part. Rows of a part are sorted by name (strcmp).
struct PackEntry {
  const char *name;  // path inside the part, '/' between components, no leading '/'; owned by the package
  u64 offset;        // rows of a DPQ package: where the stored bytes lie in the package file (raw rows
                     // are read there at any offset, zstd rows decoded from there); else 0
  u64 size;          // the file's size
  u64 stored;        // bytes the package stores for it (size unless compressed)
  int kind;          // PACK_RAW, PACK_WHOLE or PACK_READ
  u32 id;            // the ZJ reader's file index; 0 for DPQ rows
};

struct Pack;

// True when the path is a package this program reads.
bool pack_is(const char *path);
// The open package for the path (the same one on every call), or NULL with a log line.
Pack *pack_open(const char *path);
// "dpq" or "zj".
const char *pack_format(const Pack *p);
// The rows of part PACK_EXEFS or PACK_ROMFS and their number.
size_t pack_entries(Pack *p, int part, const PackEntry **out);
// The DPQ package's file for positioned reads of PACK_RAW rows; NULL for a ZJ package.
PlatFile *pack_file(Pack *p);
// The whole file in a new malloc'd buffer (at least 1 byte allocated), or NULL.
void *pack_read_whole(Pack *p, const PackEntry *row);
// 1 when len bytes at offset of the row were read into buf, else 0.
int pack_read_at(Pack *p, const PackEntry *row, u64 offset, void *buf, u64 len);
// Takes one piece of a file read in order; false stops the read.
typedef bool (*PackPieceFn)(void *ctx, const void *data, size_t len);
// The whole file handed to fn from its start, in pieces of at most 8 MiB, so that no more than a
// piece is held at once, whatever the file's size: 1 when every byte went to fn, else 0 (fn may
// have taken the first pieces by then).
int pack_read_pieces(Pack *p, const PackEntry *row, PackPieceFn fn, void *ctx);

// The --unpack mode (argv starts at PACKAGE): its exit code.
int pack_unpack_main(int argc, char **argv);
