// What the lookups report about slots they cannot serve: ids never registered or without an image
// (once per id), and slots registered after the submission being recorded was made (one line per
// frame that had any).
#include <cstdio>
#include <cstring>

#include "core/base/host.h"
#include "gfx/qgx/host/gfx.h"
#include "gfx/vk/tex/slots/slots_int.h"

namespace {

constexpr int kRemembered = 32;

struct Unresolved {
  int ids[kRemembered];
  int n;
};
Unresolved unresolved GUARDED_BY(tex_lock);

struct Late {
  u64 frame;
  u32 count;
  u32 len;
  char text[161];
};
Late late GUARDED_BY(tex_lock);

}  // namespace

void unresolved_note(int id, const TexSlot *slot) {
  if (unresolved.n == kRemembered) return;
  for (int i = 0; i < unresolved.n; i++)
    if (unresolved.ids[i] == id) return;
  unresolved.ids[unresolved.n++] = id;
  if (!slot) {
    rt_log("vk: texture slot %d sampled but never registered: zero stand-in", id);
    return;
  }
  const tex_t &t = slot->t;
  rt_log("vk: texture slot %d (addr %#llx fmt %#x target %d %ux%ux%u levels %d flags %#x) has no image: zero stand-in",
         id, (unsigned long long)t.mem, (unsigned)t.d.format, t.d.target, t.d.width, t.d.height, t.d.depth,
         (int)t.d.levels, (unsigned)t.d.flags);
}

void late_note(int id, const TexSlot *slot) {
  const u64 frame = __atomic_load_n(&gfx_counters.frames, __ATOMIC_RELAXED);
  if (frame != late.frame) {
    if (late.count)
      rt_log("tex: f%llu %u slot lookups saw a registration made after their submission:%s",
             (unsigned long long)late.frame, late.count, late.text);
    late = Late{};
    late.frame = frame;
  }
  late.count++;
  if (late.count < 5 && late.len < 120) {
    const qgx_texdesc &d = slot->t.d;
    snprintf(late.text + late.len, sizeof late.text - late.len, " %d=%ux%ux%u/%#x", id, d.width, d.height, d.depth,
             (unsigned)d.format);
    late.len = (u32)strlen(late.text);
  }
}

void slot_notes_reset(void) {
  tex_lock_enter();
  unresolved = Unresolved{};
  late = Late{};
  tex_lock_leave();
}
