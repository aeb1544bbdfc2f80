// Internals of the sequence watch, shared by its files, and its test hooks.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/plat_thread.h"
#include "platform/plat_types.h"

constexpr int SEQ_MAX_NODES = 512;
constexpr int SEQ_HOOKS = 2048;
constexpr u64 SEQ_MAIN_SPAN = 256ull << 20;  // the part of main where functions and tables lie

enum SeqKind : signed char {
  SEQ_ENTER = 10,
  SEQ_UPDATE = 11,
  SEQ_LEAVE = 12,
  SEQ_FN = 20,
  SEQ_FOCUS = 21,
};

struct SeqNode {
  u64 slot;  // guest address of the node class's virtual-table entry
  char name[48];
};

struct SeqProbe {
  int node;  // -2: the until point
  u64 n;
  u64 frames;
  std::atomic<u64> from;  // present number, 0 = closed
};

struct SeqFnWatch {
  u64 addr;
  std::atomic<u64> obj;
  std::atomic<int> lines;
};

struct SeqCtlItem {
  u64 n;
  char cmd[200];
};

// What the watch needs of the loaded game; the boot fills it from the loader and the version
// row, tests from their own fixture.
struct SeqEnv {
  u64 main_lo, main_hi;  // the main module's range
  int version;           // game version number
  const char *version_name;
  u64 focus_off;  // the version's button-focus function in main; 0: none
  void (*fnprof_set)(int on);
};

struct SeqWatch {
  SeqEnv env;
  SeqNode nodes[SEQ_MAX_NODES];
  int nnodes;
  std::atomic<u8> active[SEQ_MAX_NODES];
  std::atomic<u64> last_update[SEQ_MAX_NODES];
  u8 held[SEQ_MAX_NODES];
  u64 haddr[SEQ_HOOKS];
  signed char hval[SEQ_HOOKS];
  std::atomic<i64> name_off;
  std::atomic<int> seq_on;
  int until_node[4], until_on[4], nuntil, until_at;
  std::atomic<u64> window_t0, window_frame, window_end;
  u64 exit_ns;
  SeqCtlItem seq_ctl[128];
  int nseq_ctl;
  int seq_ctl_at;  // only the render thread moves it
  SeqProbe probes[8];
  int nprobes;
  SeqFnWatch fnw[32];
  int nfnw;
  std::atomic<int> nheld_active, movie_ended;
  std::atomic<u64> frame;  // the last present number seen
};

extern SeqWatch seqw;
// Node state changes; taken by seq_set_active only.
extern PlatMutex seq_lock;

// Reads a node table (text) into out, at most max nodes; lines whose virtual-table entries do
// not lie in main [main_lo, main_hi) are logged and skipped. Returns the count.
int seq_nodes_parse(const char *text, size_t n, u64 main_lo, u64 main_hi, SeqNode *out, int max);
// The hook table: adds addr with kind (an address already there keeps its first kind); 0 when
// the table is full.
int seq_hook_add(u64 addr, signed char kind);
// The kind of addr, 0 when not watched.
int seq_hook_find(u64 addr);
// Reads the watch's keys (hold, until, exit, scripted commands, watched functions, probes,
// focus) against the nodes read.
void seq_keys_read(void);
// A node's state changes (enter when on); logs and moves the until sequence.
void seq_set_active(int k, int on, u64 frame, const char *why);
// The watch's part of the function-entry hook.
void seq_hit(u64 addr, u64 lr, u64 x0);
// The button name found in a focused button's data (at most 95 characters), or "?".
void seq_focus_name(const u8 *data, size_t n, char *out, size_t cap);
// Starts the watch with env and the node table at path; what seqwatch_init does after it found
// the game.
void seq_start(const SeqEnv *env, const char *path);

// Test hooks.
// Clears the whole watch (off, no nodes, clock at -1).
void seqwatch_test_reset(void);
// Replaces the end of the process at KZV_SEQ_EXIT (null: the real exit).
void seqwatch_test_exit(void (*fn)(int code));
// The clock the watch reads (null: the monotonic clock).
void seqwatch_test_clock(u64 (*now_ns)(void));
