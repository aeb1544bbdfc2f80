// The replay's entries of vk_hooks, all set here. The recording fence replaces the value the memory code
// answered until the replay existed: the fence of the submission this thread records.
#include "gfx/vk/exec/core/core_int.h"
#include "gfx/vk/exec/bind/vk_dcache.h"
#include "gfx/vk/exec/desc/vk_exec_desc.h"
#include "gfx/vk/exec/mesh/vk_mesh_cs.h"
#include "gfx/vk/exec/reuse/vk_exec_reuse.h"

namespace {

u32 record(VkCommandBuffer cb, const u64 *handles, int n, u64 fence) {
  return (u32)vk_exec_record(cb, handles, n, fence);
}

}  // namespace

void vk_exec_install(void) {
  VkHooks &h = vk_hooks;
  h.exec_record = record;
  h.exec_recording_fence = vk_exec_recording_fence;
  h.exec_recent_log = vk_exec_recent_log;
  h.exec_present_note = vk_exec_present_note;
  h.exec_frame_log = vk_exec_frame_log;
  h.exec_op_pos = vk_exec_op_pos;
  h.exec_presented = vk_exec_presented_frames;
  // The neighbours' entries: lending the command buffer, forgetting an image's views, task/mesh
  // draws as compute.
  vk_exec_pass_install();
  vk_exec_desc_install();
  h.destroy_note = vk_destroy_note;  // the view cache's notes and the draw cache's
  vk_mesh_cs_install();
  h.ru_note_mem = ru_note_mem;  // the memory resolver's reports while a draw is captured
}
