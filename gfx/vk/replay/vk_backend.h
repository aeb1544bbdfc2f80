// The Vulkan back end of the graphics front end: each submission and present is snapshotted on
// the game's thread into a ring of 8192 items that the "vk replay" thread records, submits and
// presents, at most one present behind the game.
#pragma once

#include "platform/plat_types.h"

struct GfxBackend;

// Registers the "vulkan" table and the replay hooks with the front end; at start. The table is
// then the front end's gfx_vulkan_backend(), which owns that name.
void vk_backend_install(void);

// Fills the statistics hub's entries of the hook records (vk_hooks, the pipeline hooks) and
// gives the overlay data the video memory reader; vk_backend_install calls it.
void vk_perf_install(void);

// The front end's replay hooks (installed by vk_backend_install as gfx_replay_async and
// gfx_replayed_submits). 0 with the null back end; else KZV_REPLAY_ASYNC (default 1), read once
// and logged.
int vk_be_replay_async(void);
// The same setting without the null check.
int vk_replay_async(void);
// The submit count the replay has finished (the front end's count without the asynchronous replay).
u64 vk_be_replayed_submits(void);
// The exit hook: the replay line over the run, once, when the replay thread ran.
void gfx_exit_log(void);

// Drain reasons, in the order of the statistics line.
enum VkDrainReason {
  DR_POOL_FINI = 0, DR_MAP_VIRTUAL, DR_TEXTURE_RELEASE, DR_PROGRAM_RELEASE, DR_FINISH, DR_READ_TEXELS,
  DR_WRITE_TEXELS, DR_GUEST_READ, DR_FRAME_BOUND, DR_QUEUE_FULL, DR_CHECK, DR_N_,
};
// Waits on the game's thread until the replay ring is empty and the replay thread idle.
void replay_drain(int reason);
// The submission the replay thread is recording (the front end's submit number).
extern u64 vk_replay_submit;
// The texture-registration serial of the submission being replayed, 0 otherwise.
extern u32 vk_tex_reg_limit;
// Self tests: drain, final line, idle present thread, then the submission, memory and device stop.
void vk_backend_shutdown(void);

// Waits until the "vk present" thread has taken and submitted every handed-over picture.
void vk_present_drain(void);
