// A made-up main module in host memory for the sequence watch: node classes with their virtual
// tables, node objects, and the node table file that names them.
#pragma once

#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/diag/seqwatch_int.h"
#include "cpu/exports.h"
#include "tests/support/child.h"

struct SeqWorld {
  static constexpr u64 SIZE = 1 << 20;
  static constexpr u64 VT_DIST = 0x10;  // from an object's table pointer to the slot of its node
  static inline std::atomic<int> hook_on{-1};
  static inline std::atomic<u64> clock_ns{1000000000};

  std::vector<std::string> names;
  u64 *mem = nullptr;  // main: SIZE bytes
  u64 lo = 0, hi = 0;
  std::vector<std::vector<u64>> objs;  // one object per node: its first word is the table pointer
  std::string table;                   // the node table file's path

  explicit SeqWorld(std::vector<std::string> node_names, const std::string &dir_name = "seq-world") : names(std::move(node_names)) {
    mem = (u64 *)mmap(nullptr, SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    lo = (u64)mem;
    hi = lo + SIZE;
    std::string text = "# made-up nodes\n";
    for (size_t k = 0; k < names.size(); ++k) {
      const u64 slot = slot_off(k);
      put(slot + 80, fn(k, 0));
      put(slot + 88, fn(k, 1));
      put(slot + 96, fn(k, 2));
      objs.push_back({lo + slot - VT_DIST, 0});
      char line[128];
      snprintf(line, sizeof line, "%llx %llx %s\n", 0x1234ull + k, (unsigned long long)slot, names[k].c_str());
      text += line;
    }
    table = test_dir(dir_name) + "/nodes.tsv";
    FILE *f = fopen(table.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  ~SeqWorld() { munmap(mem, SIZE); }

  static u64 slot_off(size_t k) { return 0x8000 + 0x100 * k; }
  // The enter (0), update (1) or leave (2) function of node k.
  u64 fn(size_t k, int which) const { return lo + 0x40000 + 0x40 * k + 0x10 * which; }
  void put(u64 off, u64 v) { mem[off / 8] = v; }
  u64 obj(size_t k) const { return (u64)objs[k].data(); }

  // Starts the watch on this main (focus function at main+focus_off when non-zero).
  void start(u64 focus_off = 0) {
    seqwatch_test_reset();
    seqwatch_test_clock([] { return clock_ns.load(); });
    SeqEnv env{lo, hi, 180, "1.8.0", focus_off, [](int on) { hook_on.store(on); }};
    seq_start(&env, table.c_str());
  }
  // The game enters, updates or leaves node k.
  void event(size_t k, int which, u64 lr = 0) { fnprof_hit(fn(k, which), lr ? lr : lo + 0x50000, obj(k)); }
  void enter(size_t k) { event(k, 0); }
  void update(size_t k) { event(k, 1); }
  void leave(size_t k) { event(k, 2); }
};
