// DPQ packages: one file with a game's exefs and romfs trees and their files' bytes, stored raw
// or as zstd frames. A package is opened once per path and kept for the rest of the process.
#pragma once

#include <cstddef>

#include "sdk/fs/pack.h"

struct Dpq;
struct PlatFile;

// True when the path is an existing file whose first 4 bytes are the DPQ magic.
bool dpq_is(const char *path);
// The open package (the same one for the same path on every call), or NULL with a log line.
Dpq *dpq_open(const char *path);
// The rows of part PACK_EXEFS or PACK_ROMFS, sorted by name, and their number.
size_t dpq_entries(Dpq *pkg, int part, const PackEntry **out);
// The package's file, for positioned reads of PACK_RAW rows at their offset.
PlatFile *dpq_file(Dpq *pkg);
// The whole file of a row in a new malloc'd buffer (at least 1 byte allocated), or NULL.
void *dpq_read(Dpq *pkg, const PackEntry *row);
// The whole file of a zstd row (PACK_WHOLE) handed to fn in pieces of at most 8 MiB as it is
// decoded (see pack_read_pieces); a row that does not decode is logged as dpq_read logs it.
bool dpq_read_pieces(Dpq *pkg, const PackEntry *row, PackPieceFn fn, void *ctx);
