// Notes on shader programs whose stages the game made while it runs (KZV_SPIRV_DUMP): such a
// stage has a control section whose three words at bytes 24 to 47 are all zero, where a stage
// built ahead of time has its offsets.
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/host.h"
#include "core/kernel/kern.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/api/qgx_watch.h"
#include "gfx/qgx/api/qgx_watch_int.h"
#include "platform/plat_vm.h"

namespace {

bool notes_on() {
  const char *v = cfg_get("KZV_SPIRV_DUMP");
  return v && *v;
}

// The control address comes from the game: one that cannot be read is taken for a stage
// built ahead of time instead of crashing a debugging aid.
bool generated(const QGXshaderData &s) {
  u64 words[3];
  if (s.control == 0 || !plat_mem_peek(words, s.control + 24, sizeof words)) return false;
  return words[0] == 0 && words[1] == 0 && words[2] == 0;
}

int first_generated(const QGXshaderData *sd, int n) {
  for (int i = 0; i < n; ++i)
    if (generated(sd[i])) return i;
  return -1;
}

// Counts one note while below the limit; true when this one may be written.
bool take_note(std::atomic<u32> &seen, u32 limit) {
  if (seen.load(std::memory_order_relaxed) >= limit) return false;
  return seen.fetch_add(1, std::memory_order_relaxed) < limit;
}

}  // namespace

void qgx2_note_generated(const Cpu *c, int n, const QGXshaderData *sd) {
  if (!notes_on() || n < 1 || n > QGX_MAX_STAGES || !sd) return;
  int i = first_generated(sd, n);
  if (i < 0 || !take_note(qgx2_watch.gen_seen, QGX2_GEN_NOTES)) return;
  rt_log("qgx2: generated program, stage %d of %d, code %#llx control %p", i, n, (unsigned long long)sd[i].data,
         (void *)sd[i].control);
  // The backtrace only reads the registers; it is declared for a writable register file.
  if (c) kern_backtrace(const_cast<Cpu *>(c));
  qgx2_gen_watch_start(sd[i].data);
}

void qgx2_note_label(const prog_t *prog, const char *label) {
  if (!notes_on() || !prog || prog->nstage < 1 || prog->nstage > (u32)QGX_MAX_STAGES) return;
  int i = first_generated(prog->sd, (int)prog->nstage);
  if (i < 0 || !label || !take_note(qgx2_watch.label_seen, QGX2_LABEL_NOTES)) return;
  rt_log("qgx2: generated program \"%.120s\", stage %d of %u, code %#llx", label, i, prog->nstage,
         (unsigned long long)prog->sd[i].data);
}
