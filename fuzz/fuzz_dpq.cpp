// The DPQ reader on arbitrary bytes: header and table of contents checks, the walk of both
// trees, then every row read back from the same bytes (zstd rows through the decoder, whole and
// piece by piece, with the same outcome). None of it may read outside the input, and the walk
// must end quickly whatever the directories list; what it accepts is sorted, without two rows
// of one path, and no path is longer than 4095 bytes.
//
// Seeds are written by the build into <build>/fuzz/seeds/dpq; some sit at the walk's bounds
// and need inputs of up to about 40 KB (the smoke test runs with -max_len=131072):
//   fuzz_dpq -max_len=131072 corpus/ <build>/fuzz/seeds/dpq
#include <cstdlib>
#include <cstring>
#include <string>

#include "sdk/fs/dpq_int.h"

namespace {

// Rows larger than this are not decoded: their buffer would dwarf the input.
constexpr u64 kMaxDecoded = 4u << 20;

struct Mem {
  const u8 *p;
  size_t n;
  u64 offset;
};

bool read_mem(void *ctx, u64 pos, void *buf, size_t len) {
  Mem *m = (Mem *)ctx;
  if (m->offset > m->n || pos > m->n - m->offset || len > m->n - m->offset - pos) abort();  // the walk let it past the end
  memcpy(buf, m->p + m->offset + pos, len);
  return true;
}

bool append(void *ctx, const void *data, size_t len) {
  std::string *s = (std::string *)ctx;
  s->append((const char *)data, len);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t n) {
  u64 toc = 0;
  if (dpq_check_header(data, n, &toc) || toc > n) return 0;
  DpqHead h{};
  h.toc = toc;
  if (dpq_check_toc(data + toc, n - toc, n, &h)) return 0;
  DpqTrees t{};
  if (dpq_walk_block(data + toc, &h, n, &t)) return 0;
  volatile u8 sink = 0;
  for (int part = 0; part < 2; ++part) {
    for (size_t i = 0; i < t.count[part]; ++i) {
      const PackEntry &e = t.part[part][i];
      if (strlen(e.name) > 4095) abort();
      if (i > 0 && strcmp(t.part[part][i - 1].name, e.name) >= 0) abort();  // unsorted or twice
      if (e.kind == PACK_RAW) {
        if (e.offset > n || e.size > n - e.offset) abort();
        if (e.size) sink = sink + data[e.offset + e.size - 1];
        continue;
      }
      if (e.size > kMaxDecoded) continue;
      Mem m{data, n, e.offset};
      void *b = dpq_unzstd(read_mem, &m, e.stored, e.size);
      if (b && e.size) sink = sink + ((u8 *)b)[e.size - 1];
      std::string pieces;
      bool ok = dpq_unzstd_pieces(read_mem, &m, e.stored, e.size, append, &pieces);
      if (ok != (b != nullptr) || (ok && (pieces.size() != e.size || memcmp(pieces.data(), b, e.size) != 0))) abort();
      free(b);
    }
  }
  dpq_trees_free(&t);
  return 0;
}
