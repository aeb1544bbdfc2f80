// Start of the sequence watch: whether it is wanted, the node table, the hook table, the keys.
#include "core/diag/seqwatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/boot/gamelib.h"
#include "core/boot/ldr.h"
#include "core/diag/seqwatch_int.h"
#include "cpu/fnprof.h"
#include "platform/plat_file.h"
#include "platform/plat_vm.h"

// Decides whether the sequence watch runs and prepares its tables before any function entry is
// reported to it. seqwatch_init finds the main module's address range, the game version and the
// node table's path; seq_start loads that table, hooks the nodes' functions, reads the keys and
// only then turns the watch on. The state is kept in the global seqw, which the other parts of the
// watch share.
SeqWatch seqw;
PlatMutex seq_lock;
void (*seqwatch_phase_sink)(const char *node);
int (*seqwatch_cap_busy)(void);

namespace {

bool wanted(void) {
  const char *w = cfg_get("KZV_SEQ_WATCH");
  // A value starting with 0 does not veto the watch: KZV_QUICK_RACE can still ask for it below.
  if (w && *w && w[0] != '0') return true;
  return strcmp(cfg_value("KZV_QUICK_RACE"), "off") != 0;
}

// The three functions of every node, from its class's virtual table.
void hook_nodes(void) {
  for (int k = 0; k < seqw.nnodes; ++k) {
    u64 fn[3];  // +80 enter, +88 update, +96 leave
    if (!plat_mem_read(seqw.nodes[k].slot + 80, fn, sizeof fn)) {
      rt_log("seq: the virtual table of %s cannot be read: skipped", seqw.nodes[k].name);
      continue;
    }
    const signed char kinds[3] = {SEQ_ENTER, SEQ_UPDATE, SEQ_LEAVE};
    // An entry outside the main module's span is passed over; comparing with main_lo first keeps
    // the subtraction from wrapping.
    for (int i : {0, 2, 1})
      if (fn[i] >= seqw.env.main_lo && fn[i] - seqw.env.main_lo < SEQ_MAIN_SPAN) seq_hook_add(fn[i], kinds[i]);
  }
}

}  // namespace

void seq_start(const SeqEnv *env, const char *path) {
  // Copied because seqwatch_init's env is a local, and done first because hook_nodes reads main_lo
  // from the copy.
  seqw.env = *env;
  u64 len = 0;
  char *text = plat_file_read(path, &len);
  if (!text) return (void)rt_log("seq: no %s (uv run tools/analisis/seq_nodes.py): watch off", path);
  seqw.nnodes = seq_nodes_parse(text, (size_t)len, env->main_lo, env->main_hi, seqw.nodes, SEQ_MAX_NODES);
  free(text);
  hook_nodes();
  seq_keys_read();
  rt_log("seq: watching %d sequence nodes and %d functions (KZV_SEQ_WATCH, KZV_FN_WATCH)", seqw.nnodes, seqw.nfnw);
  // Release stores after the tables are filled: a thread that sees them through an acquire load
  // also sees the finished tables.
  seqw.seq_on.store(1, std::memory_order_release);
  fnprof_watch.store(seq_hit, std::memory_order_release);
  if (env->fnprof_set) env->fnprof_set(1);
}

void seqwatch_init(void) {
  if (!wanted()) return;
  SeqEnv env{};
  for (int i = 0; i < ldr_count(); ++i) {
    const RtLoaded *m = ldr_module(i);
    if (strcmp(m->name, "main") == 0) env.main_lo = m->base, env.main_hi = m->base + m->size;
  }
  if (!env.main_hi) return (void)rt_log("seq: no main module: watch off");
  const RtVersion *v = rt_version();
  env.version = v->number;
  env.version_name = v->display;
  env.focus_off = v->ui_focus_fn;
  env.fnprof_set = rt_fnprof_set;
  char path[64];
  const char *p = cfg_get("KZV_SEQ_NODES");
  if (!p || !*p) {
    // Version 100 has the plain name; a version 110 would read build/seq_nodes-110.tsv.
    if (v->number == 100)
      snprintf(path, sizeof path, "build/seq_nodes.tsv");
    else
      snprintf(path, sizeof path, "build/seq_nodes-%d.tsv", v->number);
    p = path;
  }
  seq_start(&env, p);
}
