// Transfers, counter reports, occlusion queries and conditional rendering inside the replay: the
// eleven ops the dispatcher hands over, the calls the draw and pass code make for samples-passed
// counting, and what the parallel replay needs to decide conditional rendering ahead and to
// record a chunk a second time.
#pragma once

#include "gfx/vk/exec/vk_exec.h"

// Reports met so far in one submission, oldest first (the parallel planner owns one).
struct VkCondPlan {
  u64 addr[256];
  u8 unknown[256];  // 1 for a samples-passed report: only the GPU knows its count
  int n;
};

// A decision taken ahead for one RENDER_COND op.
struct VkCondPlanned {
  const void *op;  // the op's payload
  int on;          // 1 render, 0 skip, -1 undecided
};

// SIGNAL_EVENT, REPORT_COUNTER, COPY_*, RESET_COUNTER, CLEAR_TEX, RENDER_ENABLE, RENDER_COND and
// CLEAR_BUF; any other op ends the process.
void vk_exec_op_xfer(VkExec *ex, u32 op, const void *payload);
// RENDER_ENABLE and RENDER_COND applied to the state without recording; 1 when op was one.
int vk_exec_xfer_state(VkExec *ex, u32 op, const void *payload);
// While on, this thread ignores SIGNAL_EVENT and REPORT_COUNTER (a chunk recorded a second time
// must not signal or report twice).
void vk_exec_xfer_again(int on);
// REPORT_COUNTER: notes the report, -1. RENDER_COND: 1 render, 0 skip. -1 for other ops.
int vk_exec_cond_plan(VkCondPlan *cp, u32 op, const void *payload);
// The decisions this thread takes for RENDER_COND ops (null to stop).
void vk_exec_cond_use(const VkCondPlanned *list, int n);

// Samples-passed counting: per drawn draw (inside its pass) and at every pass end.
void vk_exec_oq_draw(VkExec *ex);
void vk_exec_oq_pass_end(VkExec *ex);
// 1 while a query is open, ended queries await their report, or counting is on.
int vk_exec_oq_busy(void);
// 2 when a query is open, plus 1 while counting.
int vk_exec_oq_state(void);
// Device teardown: the query pool goes and every query variable starts again.
void vk_exec_xfer_shutdown(void);
