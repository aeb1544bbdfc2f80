// Background pipeline builds: the job queues, the workers and the answers they depend on, for the
// other files of this folder and for the tests.
#pragma once

#include "gfx/vk/pipe/reg/pipe_int.h"

// What the builds ask of the rest of the program; the tests replace these.
struct AsyncHooks {
  // Makes the pipeline of a job (create_graphics by default).
  VkPipeline (*create)(const VkPipeState *s, const GKey *k, Layout *l, int fs_off);
  // A fast link of libraries (gpl_link by default), called with the registry lock held.
  VkPipeline (*link)(const VkPipeState *s, const GKey *k, Layout *lc, int build, int *final);
  // Logical processors (plat_cpu_count by default).
  int (*cpu_count)(void);
  // The machine's total memory in MiB, 0 or less when unknown (plat_mem_info by default).
  float (*mem_total_mib)(void);
  // The monotonic clock in milliseconds that draw deadlines are measured on.
  u64 (*now_ms)(void);
};
extern AsyncHooks async_hooks;
void async_hooks_reset(void);

// How many workers the first asynchronous miss starts (1 to 4).
int workers_wanted(void);
// Starts the workers; g_async.threads counts those that started.
void workers_start(void) REQUIRES(g_pipe.lock);
// A worker's body; its argument is its index.
void pipe_worker(void *arg);

// The normal queue (first in first out) and the low queue (either end).
void job_push_normal(Job *j) REQUIRES(g_pipe.lock);
Job *job_pop_normal(void) REQUIRES(g_pipe.lock);
// 1 when j was in the normal queue.
int job_unlink_normal(Job *j) REQUIRES(g_pipe.lock);
void job_push_low(Job *j, int front) REQUIRES(g_pipe.lock);
void job_unlink_low(Job *j) REQUIRES(g_pipe.lock);
// A job still in the normal queue moves to the front of the low queue (job_lower without the
// count); 1 when it moved.
int job_to_low(Job *j) REQUIRES(g_pipe.lock);
// A draw needs a pipeline that is still building: its low job is raised.
void promote(Pipe *p) REQUIRES(g_pipe.lock);
// The line of a draw that gave up waiting.
void gave_up_report(const Pipe *p, const VkPipeState *s, const GKey *k, u32 wait_ms) REQUIRES(g_pipe.lock);

// The clock of async_hooks.
u64 async_now_ms(void);

// Tests: stops and joins the workers, drops every queued job (their entries stop building) and
// forgets the queues' state and the once-only lines, so that the next asynchronous miss starts
// workers afresh.
void async_test_stop(void);
// Forgets KZV_GPL_DRAW_BUILD and the counts of the lines logged only so many times.
void lookup_lines_reset(void) REQUIRES(g_pipe.lock);
