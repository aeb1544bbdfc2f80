// The inline lending as the rest of the back end reaches it. While this thread records a command
// buffer, that one is lent, so a copy lands between the commands around it. Outside a recording
// (a texture made by the game thread between submissions) the upload batch is lent as before:
// it is sent ahead of the next submission, which is where such a copy belongs.
#include "gfx/vk/device/vk_hooks.h"
#include "gfx/vk/exec/vk_exec.h"
#include "gfx/vk/mem/upload/vk_upload.h"

namespace {

// reopen of a lent upload batch (the replay's own values are 0 and 1).
constexpr int kUploadLent = -1;

VkCommandBuffer lend_begin(int *reopen) NO_THREAD_SAFETY_ANALYSIS {
  VkCommandBuffer cb = vk_exec_inline_begin(reopen);
  if (cb) return cb;
  cb = vk_upload_inline_begin(reopen);
  *reopen = kUploadLent;
  return cb;
}

void lend_end(int reopen) NO_THREAD_SAFETY_ANALYSIS {
  if (reopen == kUploadLent) vk_upload_inline_end(0);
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
