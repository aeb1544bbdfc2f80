// Recording one submission in chunks on several threads at once: a quick walk over the submission
// cuts it where the replay state can be copied safely, the chunks are recorded into command buffers
// of their own, and the replay thread sends them strictly in chunk order behind its own part.
#pragma once

#include "gfx/vk/exec/vk_exec.h"

// 1 when the submission was recorded in chunks: ex then stands after its last op and records into
// a fresh command buffer. 0 when the caller must replay it serially. diag: pass or op timing is on.
// Only on the "vk replay" thread.
int vk_exec_par(VkExec *ex, const u64 *handles, int n, int diag);
// Writes the statistics line and clears the counters.
void vk_exec_par_log(void);
