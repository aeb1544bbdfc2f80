// The inline lending as the rest of the back end reaches it. While this thread records a command
// buffer, that one is lent, so a copy lands between the commands around it. Outside a recording
// (a texture made by the game thread between submissions) the upload batch is lent as before:
// it is sent ahead of the next submission, which is where such a copy belongs.
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/exec/vk_exec.h"
#include "gfx/vk/mem/upload/vk_upload.h"

namespace {

// Per lending in progress on this thread (innermost in bit 0): 1 when the upload batch was lent.
thread_local u64 lent_upload;

VkCommandBuffer lend_begin(int *reopen) NO_THREAD_SAFETY_ANALYSIS {
  VkCommandBuffer cb = vk_exec_inline_begin(reopen);
  lent_upload = lent_upload << 1 | (cb ? 0 : 1);
  return cb ? cb : vk_upload_inline_begin(reopen);
}

void lend_end(int reopen) NO_THREAD_SAFETY_ANALYSIS {
  const int upload = lent_upload & 1;
  lent_upload >>= 1;
  if (upload) vk_upload_inline_end(reopen);
  else vk_exec_inline_end(reopen);
}

VkBuffer lend_buffer(VkDeviceSize size) {
  const VkExec *ex = x_cur;
  return ex && ex->cb ? vk_exec_inline_buffer(size) : vk_upload_inline_buffer(size);
}

}  // namespace

void vk_exec_pass_install(void) {
  vk_hooks.exec_inline_begin = lend_begin;
  vk_hooks.exec_inline_end = lend_end;
  vk_hooks.exec_inline_buffer = lend_buffer;
}
