// A .zj package as the package front end sees it: a probe, an open that lists the exefs and
// romfs files of the game's snapshot as sorted rows, and positioned reads of any row.
#pragma once

#include <cstddef>

#include "sdk/fs/pack.h"

struct ZjPack;

// 1 when the path names a file that begins with the ZJ magic, else 0.
int zj_is(const char *path);
// The opened, checked and mounted package, or NULL with one log line.
ZjPack *zj_open(const char *path);
// The rows of part PACK_EXEFS or PACK_ROMFS and their number; they belong to the package.
size_t zj_entries(ZjPack *pack, int part, const PackEntry **out);
// 1 when length bytes of the row's file at offset were read into buffer, else 0 (logged).
int zj_read_at(ZjPack *pack, const PackEntry *entry, u64 offset, void *buffer, u64 length);
