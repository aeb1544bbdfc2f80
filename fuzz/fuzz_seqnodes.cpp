// Node table files on arbitrary bytes: read as the sequence watch reads them against a main
// module of 16 MiB. Every node read lies with its table entries inside main and has a terminated
// name, and at most 512 are read.
//
// Seeds (the test title's node table and the format's edge cases) are written by the build into
// <build>/fuzz/seeds/seqnodes:
//   fuzz_seqnodes corpus/ <build>/fuzz/seeds/seqnodes
#include <cstdlib>
#include <cstring>

#include "core/diag/seqwatch_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t n) {
  static SeqNode nodes[SEQ_MAX_NODES];
  const u64 lo = 0x7000000000, hi = lo + (16 << 20);
  const int k = seq_nodes_parse((const char *)data, n, lo, hi, nodes, SEQ_MAX_NODES);
  if (k < 0 || k > SEQ_MAX_NODES) abort();
  for (int i = 0; i < k; ++i) {
    if (nodes[i].slot < lo || nodes[i].slot + 104 > hi) abort();
    if (!memchr(nodes[i].name, 0, sizeof nodes[i].name) || !nodes[i].name[0]) abort();
  }
  return 0;
}
