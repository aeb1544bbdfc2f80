// Diagnostics of the draw path: the programs drawn last (printed with the driver's fault report
// after a device loss), the census of repeated draws, the trace of indirect draws and the
// per-draw timing breakdown. None of them changes what is recorded.
#pragma once

#include "gfx/vk/exec/bind/vk_bind_timing.h"
#include "gfx/vk/exec/exec_draw_int.h"

struct VkMemSpan;

// Enters a program pair (fs may be null) into the ring of the last 64, unless vs is the vertex
// (or compute) shader of the last entry. Every drawn draw and every dispatch calls it.
void recent_note(const GfxShader *vs, const GfxShader *fs);

// Counts, when KZV_BIND_STATS is on, whether a drawn draw repeats the one before it.
void repeat_stats(VkExec *ex, const VkPipeInfo *info);

// One KZV_IND_TRACE line for an indirect draw while lines are left; 1 when a line was written.
int ind_trace(VkExec *ex, const p_draw_idx_ind *d, const VkMemSpan *ind_span, const VkMemSpan *count_span, u32 max,
              u32 stride);

// Phases of a drawn draw, summed in processor ticks per thread while
// the "draw" trace item is on.
enum : int { PD_HEAD, PD_SHADER, PD_FEEDBACK, PD_PIPE, PD_STATE, PD_RES, PD_VB, PD_N_ };
// Texture memo counters: hits, hits first in their submission, misses, not memoised, miss ticks,
// hit ticks, lock ticks.
enum : int { TD_HIT, TD_HIT_FIRST, TD_MISS, TD_NOMEMO, TD_MISS_TSC, TD_HIT_TSC, TD_LOCK_TSC, TD_N_ };
extern thread_local u64 pd_n;
extern thread_local u64 pd_tsc[PD_N_];
extern thread_local u64 td_stat[TD_N_];  // kept by the texture memo

// The calling thread's timing summary (at most size characters, the count written; 0 when no
// draw was counted). Clears the counters.
int vk_exec_draw_timing(char *buf, int size, double us_per_tick);
