// The watch's keys: held nodes, the until sequence, the timed exit, scripted commands, watched
// functions, probe windows and the button focus. Malformed items are logged and skipped.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/diag/seqwatch_int.h"

namespace {

// Turns the text of the settings into the fields of seqw that the watch works from. seq_keys_read
// calls the readers in turn; lists go through each_item, whose callbacks write straight into seqw,
// and node names become indexes into seqw.nodes. The environment and the node table must therefore
// be in place first. The readers append to their lists without clearing them, so a second call
// would add the items again.
const char *key(const char *name) {
  const char *v = cfg_get(name);
  return v && *v ? v : nullptr;
}

int node_named(const char *name, size_t len) {
  // The name is a piece of a longer list with no terminator of its own, so the length is compared
  // before the bytes.
  for (int k = 0; k < seqw.nnodes; ++k)
    if (strlen(seqw.nodes[k].name) == len && memcmp(seqw.nodes[k].name, name, len) == 0) return k;
  return -1;
}

// Calls fn with every item of a list separated by sep (empty items skipped).
template <typename F>
void each_item(const char *list, char sep, F fn) {
  // A null list runs no round, which lets callers pass an unset key straight in; "a,,b" yields a
  // and b.
  for (const char *p = list; p && *p;) {
    const char *e = strchr(p, sep);
    const size_t len = e ? (size_t)(e - p) : strlen(p);
    if (len) fn(p, len);
    p = e ? e + 1 : nullptr;
  }
}

void read_hold(void) {
  each_item(key("KZV_SEQ_HOLD"), ',', [](const char *p, size_t len) {
    const int k = node_named(p, len);
    if (k < 0) return (void)rt_log("seq: KZV_SEQ_HOLD: no node %.*s", (int)len, p);
    seqw.held[k] = 1;
  });
}

void read_until(void) {
  const char *v = key("KZV_SEQ_UNTIL");
  if (!v) {
    const char *quick = cfg_value("KZV_QUICK_RACE");
    if (strcmp(quick, "off") == 0) return;
    // Without a sequence of its own, a quick race supplies a single node to wait for.
    v = strcmp(quick, "free") == 0 ? "IntoRace2" : "ReadyRace";
  }
  each_item(v, ',', [](const char *p, size_t len) {
    if (seqw.nuntil >= 4) return;
    const bool leave = *p == '-';
    // A leading minus asks for the node's leave; adding the flag to the pointer steps over that
    // one character.
    const int k = node_named(p + leave, len - leave);
    if (k < 0) return (void)rt_log("seq: KZV_SEQ_UNTIL: no node %.*s", (int)(len - leave), p + leave);
    seqw.until_node[seqw.nuntil] = k;
    seqw.until_on[seqw.nuntil] = !leave;
    ++seqw.nuntil;
  });
}

void read_exit(void) {
  const char *v = key("KZV_SEQ_EXIT");
  if (!v) return;
  char *end;
  const double s = strtod(v, &end);
  // The negated test also rejects NaN, and the upper limit keeps the product at 1e18 nanoseconds,
  // which fits in 64 bits.
  if (end == v || *end || !(s >= 0) || s > 1e9) return (void)rt_log("seq: KZV_SEQ_EXIT: %s is not seconds", v);
  seqw.exit_ns = (u64)(s * 1e9);
  // Zero seconds becomes 1 ns, so the request still differs from an empty field.
  if (!seqw.exit_ns) seqw.exit_ns = 1;
}

void read_ctl(void) {
  each_item(key("KZV_SEQ_CTL"), ';', [](const char *p, size_t len) {
    if (seqw.nseq_ctl >= 128) return;
    char *end;
    const unsigned long long n = strtoull(p, &end, 10);
    // strtoull knows nothing of the item's end, hence the length test, and it would accept a sign.
    // For "120:abc" the number takes 3 of 7 characters, leaving a command of 3.
    if (end == p || (size_t)(end - p) >= len || *end != ':' || *p == '-' || *p == '+')
      return (void)rt_log("seq: KZV_SEQ_CTL: %.*s is not <n>:<command>", (int)len, p);
    SeqCtlItem &it = seqw.seq_ctl[seqw.nseq_ctl++];
    it.n = n;
    const size_t clen = len - (size_t)(end + 1 - p);
    snprintf(it.cmd, sizeof it.cmd, "%.*s", (int)clen, end + 1);
  });
}

void read_fn_watch(void) {
  each_item(key("KZV_FN_WATCH"), ',', [](const char *p, size_t len) {
    char *end = nullptr;
    unsigned long long off = 0;
    if (len > 5 && strncmp(p, "main+", 5) == 0) off = strtoull(p + 5, &end, 16);
    // The number must end exactly at the item's end. An overflowing one comes back as the largest
    // value and fails the range test.
    if (!end || end == p + 5 || (size_t)(end - p) != len || off > 0xFFFFFFF)
      return (void)rt_log("seq: KZV_FN_WATCH: %.*s is not main+<hex>", (int)len, p);
    if (seqw.nfnw >= 32) return;
    const u64 a = seqw.env.main_lo + off;
    seqw.fnw[seqw.nfnw++].addr = a;
    seq_hook_add(a, SEQ_FN);
  });
}

void read_probes(void) {
  each_item(key("KZV_PROBE"), ',', [](const char *p, size_t len) {
    if (seqw.nprobes >= 8) return;
    char item[128], name[48];
    snprintf(item, sizeof item, "%.*s", (int)len, p);
    unsigned long long n = 0, frames = 2;
    const int got = sscanf(item, "%47[^+,]+%llu:%llu", name, &n, &frames);
    // -2 stands for the until point, so a probe cannot name a node called "until". "until+30:5"
    // gives n 30 and 5 frames; without ":5" it gets 2.
    const int k = got >= 2 ? (strcmp(name, "until") == 0 ? -2 : node_named(name, strlen(name))) : -1;
    if (got < 2 || k == -1) return (void)rt_log("seq: KZV_PROBE: %.*s is not <node>+<n>[:<frames>]", (int)len, p);
    SeqProbe &pr = seqw.probes[seqw.nprobes++];
    pr.node = k;
    pr.n = n;
    pr.frames = got >= 3 ? frames : 2;
    pr.from.store(0);
  });
}

void read_focus(void) {
  const char *v = key("KZV_UI_FOCUS");
  if (!v || v[0] == '0') return;
  if (!seqw.env.focus_off)
    return (void)rt_log("seq: KZV_UI_FOCUS: no button focus function for game version %s", seqw.env.version_name);
  seq_hook_add(seqw.env.main_lo + seqw.env.focus_off, SEQ_FOCUS);
}

}  // namespace

void seq_keys_read(void) {
  read_hold();
  read_until();
  read_exit();
  read_ctl();
  // Runs before read_focus: an address given to both stays a watched function, because the hook
  // table keeps the first kind.
  read_fn_watch();
  read_probes();
  read_focus();
}
