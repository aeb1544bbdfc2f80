// What the files of the chunked replay share, and the seams its tests use. Not for other folders.
#pragma once

#include <atomic>

#include "gfx/vk/exec/par/par_xfer.h"
#include "gfx/vk/exec/par/vk_exec_par.h"
#include "gfx/vk/mem/usnap/vk_usnap.h"
#include "gfx/vk/sync/vk_sync.h"
#include "platform/plat_thread.h"

constexpr int PAR_MAX_CHUNKS = 64;
constexpr int PAR_MAX_WORKERS = 16;
constexpr int PAR_MAX_DEPTH = 8;  // nested CALLs, as in the serial walk
constexpr int PAR_MAX_DIMG = 128;

// A position inside a submission.
struct ParPos {
  i32 hi;     // handle index
  i32 depth;  // open CALLs
  const op_hdr *h;
  const op_hdr *ret[PAR_MAX_DEPTH];  // the record after each open CALL, innermost last
};

struct ParChunk {
  ParPos pos;
  VkExec *ex;   // the state the chunk is recorded with
  VkExec *ex0;  // that state as recording began, for a second recording
  u64 op0;      // running number of the first op
  i32 upd0;     // uniform updates before the chunk
  i32 cond0;    // condition decisions before the chunk
  i32 dimg0;    // depth images seen before the chunk, -1 when the list cannot be trusted
  VkCommandBuffer cb;
  u64 drops;  // uniform-snapshot drops its recording made
  VkCompletionList done;
  VkExecFrame counters;
  VkUsnapLog ulog;
};

struct ParCbSlot {
  VkCommandBuffer cb;
  u64 fence;
};
struct ParThreadCbs {
  VkCommandPool pool;
  ParCbSlot *slot;
  i32 nslot, cslot;
};

// Why a submission stayed serial.
enum : int {
  WHY_REPORT = 0,  // a samples-passed counter report
  WHY_RESET = 1,   // a samples-passed counter reset
  WHY_COND = 2,    // kept for the log line
  WHY_QUEUE = 3,   // a change of queue
  WHY_FEW = 4,     // fewer than two chunks
  WHY_BUSY = 5,    // a counting query open
  WHY_N = 6,
};

struct ParState {
  // Settings.
  i32 mode, walk_diag, threads, chunk_draws, first_draws, reverse, warm, depth_off;
  i32 order[PAR_MAX_CHUNKS], norder;
  i32 cut, cut_op;
  i32 oplog[2];
  i32 inpass;
  u64 subs;

  ParChunk ch[PAR_MAX_CHUNKS];
  VkExec *exbuf[PAR_MAX_CHUNKS], *exbuf0[PAR_MAX_CHUNKS];

  // The plan.
  u64 plan_ops;
  i32 nch, plan_draws;
  i32 plan_c;  // the chunk size C of the walk under way
  const p_update_ub **upd;
  i32 nupd, cupd;
  VkCondPlanned *cond;
  i32 ncond, ccond;
  VkCondPlan cplan;
  VkExec end;
  VkImage dimg[PAR_MAX_DIMG];
  i32 ndimg, dimg_over;
  VkImage wdimg;
  u32 wdlayers;
  VkImage dc_img;
  u32 dc_left;

  // The job.
  const u64 *handles;
  i32 n;
  u64 fence;
  std::atomic<u64> next;  // par_job_word: generation, chunk count, next index
  i32 ready[PAR_MAX_CHUNKS] GUARDED_BY(lock);
  i32 sent;
  VkExec *ex;
  u32 gen GUARDED_BY(lock);
  i32 hand[PAR_MAX_CHUNKS];  // chunk handed out at each index of the job

  PlatMutex lock;
  PlatCond work, finished;

  ParThreadCbs tcb[PAR_MAX_WORKERS + 1];

  // Statistics.
  u64 t_job, first_ns, n_par, n_serial[WHY_N], n_chunks, n_draws, walk_ns, rec_ns, max_rec_ns, drops_early, w_subs,
      w_frames0, n_cond, n_again, n_inpass;
  int mv_said;  // the line that chunks stand aside for the motion-vector captures was written
};

extern ParState P;

// ---- Settings ----

// Reads the settings once (and starts the workers when the feature is on).
void par_setup(void);
// Tests: the settings are read again at the next call, without starting workers.
void par_settings_forget(void);
// The chunk size aimed at once k chunks exist.
int par_chunk_size(int k);

// ---- The walk ----

// Cuts the submission into chunks on a shadow state; 0 when it must stay serial.
int par_plan(const VkExec *ex0, const u64 *handles, int n, int C);
void par_chunk_add(const ParPos *p, const VkExec *st);
// Moves p onto the next op of the submission (checking every record on the way); 0 at its end.
int par_settle(ParPos *p, const u64 *handles, int n);
// The depth image of a texture and its layers (null, 0 without one). Tests replace it.
extern VkImage (*par_depth_image)(const tex_t *t, u32 *layers);

// ---- The job ----

// The word a job's indices are taken from: generation << 32 | chunk count << 16 | next index.
inline u64 par_job_word(u32 gen, int n) { return (u64)gen << 32 | (u64)(u32)n << 16; }

// The chunk handed out at index i of the current job.
int par_chunk_at(int i);
// Fills P.hand for the current job: every chunk exactly once.
void par_hand_out_order(void);
void par_take_chunks(int t, u32 gen);
void par_worker_main(void *arg);
void par_chunk_record(int k, int t, int again);
void par_send_ready(int wait);
// Tests: recording a chunk (null: par_chunk_record).
extern void (*par_record_hook)(int k, int t, int again);
// Tests: the uniform snapshot's regions and drop positions, and the send of a batch behind the
// replay thread's part (vk_usnap_regions, vk_usnap_drop_at, vk_sync_split_with by default).
extern u32 (*par_usnap_regions)(void);
extern u64 (*par_usnap_drop_at)(u32 region);
extern VkCommandBuffer (*par_split_with)(const VkCommandBuffer *cbs, int n);
