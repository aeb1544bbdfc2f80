// The DPQ reader's checks and walk on bytes in memory, so that tests and the fuzz target can
// drive them without a file; dpq_open reads the file and hands its pieces to these.
#pragma once

#include <cstddef>

#include "sdk/fs/pack.h"

// Sizes of the fixed records.
enum : u32 {
  DPQ_HEADER_SIZE = 12,
  DPQ_TOC_HEADER_SIZE = 48,
  DPQ_TITLE_SIZE = 64,
  DPQ_DIR_SIZE = 24,
  DPQ_FILE_SIZE = 80,
};

// The table of contents header, checked against the limits.
struct DpqHead {
  u64 toc;  // file offset of the table of contents
  u32 nt;
  u64 nd, nf, pool, pool_size;
};

// What the walk of one package's block gives: the last title's identity and its two trees.
struct DpqTrees {
  u64 title;
  u32 version;
  PackEntry *part[2];
  size_t count[2];
};

// len bytes at offset of a package file, in positioned reads of at most DPQ_PIECE bytes; false on
// a failed or empty read.
constexpr u32 DPQ_PIECE = 8u << 20;
bool dpq_pread_full(PlatFile *f, u64 offset, void *buf, u64 len);

// The first 12 bytes of a package: the table of contents offset, or NULL and the error text.
const char *dpq_check_header(const u8 *p, size_t n, u64 *toc);
// The table of contents header read at head->toc (n bytes of it read) of a file of file_size
// bytes: NULL with *head filled, or the error text.
const char *dpq_check_toc(const u8 *p, size_t n, u64 file_size, DpqHead *head);
// Walks both trees of the block (head->pool + head->pool_size bytes at the table of contents):
// NULL with *out filled and sorted, or the first error text with nothing left to free.
const char *dpq_walk_block(const u8 *block, const DpqHead *head, u64 file_size, DpqTrees *out);
// Frees the rows and their names.
void dpq_trees_free(DpqTrees *t);

// Reads len bytes of a row's stored bytes at pos (from 0) into buf; false on failure.
typedef bool (*DpqReadFn)(void *ctx, u64 pos, void *buf, size_t len);
// Decodes a zstd row: exactly one frame that ends at the last of its stored bytes and yields
// exactly size bytes. A new malloc'd buffer (at least 1 byte), or NULL.
void *dpq_unzstd(DpqReadFn read, void *ctx, u64 stored, u64 size);
// The same decode, handing the bytes to fn in order, in pieces of at most 8 MiB, as they come
// out: false when dpq_unzstd would give NULL (fn may have had some of the bytes by then) or fn
// refused a piece.
bool dpq_unzstd_pieces(DpqReadFn read, void *ctx, u64 stored, u64 size, PackPieceFn fn, void *fn_ctx);
