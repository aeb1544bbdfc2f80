#include "core/patch/frame_step.h"
#include "gfx/qgx/api/qgx_api_cmd_prep.h"
#include "gfx/qgx/api/qgx_api_obj_prog.h"
#include "gfx/qgx/api/qgx_ext_annot.h"
#include "gfx/qgx/api/qgx_hooks.h"
#include "gfx/qgx/api/qgx_qorder.h"
#include "gfx/qgx/api/qgx_watch.h"

void qgx_hooks_install(void) {
  qgx_set_submit_prepare(qgx_prep_sync);
  qgx_set_submit_prepare_async(qgx_prep_async);
  qgx_set_event_cpu_signal(qgx_qorder_cpu_signal);
  qgx_set_prog_note_generated(qgx2_note_generated);
  qgx_set_prog_note_label(qgx2_note_label);
  frame_rate_set_gpu_stamp([] { return qgx_timestamp_last.load(std::memory_order_relaxed); });
}
