// Writes the seed inputs of fuzz_merge into the folder given: every change pattern of the merge
// probe at sizes around the block and page edges, at several page offsets, with and without CPU
// changes, with 0 to 3 merge-in bases.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "probes/merge_probe_int.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: seeds_merge DIR\n");
    return 2;
  }
  MergeRng rng;
  const u64 sizes[] = {1, 63, 65, 4097, 9000};
  const u64 offs[] = {0, 63, 4095};
  int i = 0;
  for (int pat = 0; pat < PAT_N; ++pat)
    for (u64 n : sizes)
      for (int cpu = 0; cpu < 2; ++cpu) {
        u64 off = offs[i % 3];
        u32 h = (u32)off | (u32)(i % 4) << 12;
        std::vector<uint8_t> b(2 + 3 * n);
        b[0] = (uint8_t)h;
        b[1] = (uint8_t)(h >> 8);
        merge_pat_make(rng, pat, n, cpu, b.data() + 2, b.data() + 2 + n, b.data() + 2 + 2 * n);
        std::string name = "m" + std::to_string(i++);
        if (!seed_save(argv[1], name.c_str(), b)) {
          fprintf(stderr, "seeds_merge: cannot write %s/%s\n", argv[1], name.c_str());
          return 1;
        }
      }
  return 0;
}
