// The frame timeline trace (KZV_TRACE_TL): per submission the host times of its milestones, from
// the game's submit to the GPU's completion, folded per frame and logged every n presents.
#pragma once

#include "platform/plat_types.h"

// Fills the back end's timeline hook entries.
void vk_tl_install(void);

// The hooks (each does nothing while the trace is off or for value 0).
int vk_tl_on(void);
void vk_tl_sub(u64 value);
void vk_tl_replay(u64 value, int end);
void vk_tl_queue_submit(u64 value);
// The GPU timeline reached `to` (done 0), or the completion callbacks up to `to` ran (done 1).
void vk_tl_reached(u64 to, int done);
void vk_tl_gpu(u64 value, u64 start, u64 end);
void vk_tl_wait(u64 value, u64 t0, u64 t1);
// kind 0 idle, 1 a submission, 2 a present, 3 a texture release, 4 a registration.
void vk_tl_replay_time(int kind, u64 ns);
void vk_tl_present(u64 value, u64 frame);
