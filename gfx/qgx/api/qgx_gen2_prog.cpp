// Programs made from the game's program builder. The builder's own functions run as the game's
// code; only its stage count and stage array are read here, at the offsets the game's layout puts
// them.
#include <cstring>

#include "core/base/host.h"
#include "cpu/kern_link.h"
#include "gfx/qgx/api/qgx_api_obj_prog.h"
#include "gfx/qgx/api/qgx_obj.h"
#include "gfx/qgx/api/qgx_watch.h"
#include "gfx/qgx/procs/qgx_procs.h"

namespace {

constexpr u32 kControlMagic = 0x98761234u;  // the first word of every shader control section
constexpr size_t kBuilderStages = 40;       // i32: stage count
constexpr size_t kBuilderShaders = 48;      // u64: address of the QGXshaderData array

// x0 program, x1 program builder; x0 := whether the stages were taken. The back end may wait
// while it drops a shader set, so the core is given up meanwhile.
void init_from_builder(Cpu *c) {
  prog_t *p = arg_p<prog_t>(c, 0);
  const u8 *b = arg_p<const u8>(c, 1);
  int away = kern_core_away();
  i32 n;
  u64 s;
  memcpy(&n, b + kBuilderStages, sizeof n);
  memcpy(&s, b + kBuilderShaders, sizeof s);
  const QGXshaderData *sd = (const QGXshaderData *)(uintptr_t)s;
  memset(p, 0, sizeof *p);
  p->magic = QGX_PROGRAM_MAGIC;
  // A stage count the program cannot hold is refused below without reading the array, whose
  // length is then unknown.
  if (sd && n > 0 && n <= QGX_MAX_STAGES) {
    for (int i = 0; i < n; ++i) {
      const u32 *ctl = (const u32 *)(uintptr_t)sd[i].control;
      if (!ctl || *ctl != kControlMagic)
        rt_fatal("qgx2: ProgramInitializeFromBuilder stage %d of %d: control %p without the QGX magic", i, n,
                 (const void *)ctl);
    }
  }
  qgx2_note_generated(c, n, sd);
  int ok = qgx_prog_set_shaders(p, n, sd);
  kern_core_back(&away);
  ret_x(c, ok ? 1 : 0);
}

}  // namespace

QGX_ENTRY(qgxProgramInitializeFromBuilder, init_from_builder);
