// Read-back of indirect draw arguments, a diagnosis that is off unless KZV_IND_READ (or
// KZV_IND_CHECK) is set: the arguments the GPU used for the indirect draws of a pass, and with
// hashing the buffers their shaders read, are copied into host memory at the end of the pass and
// examined once the command buffer has completed ("indr:", "indh:", "indd:", "indc:", "indk:",
// "indw:" lines). The same pass-end hook can place a pair of barriers after passes with indirect
// draws as a measurement (KZV_IND_BARRIER). Noting and pass ends run on the recording thread.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

struct VkExec;

// One indirect draw, after it was recorded: its records in buf from off (avail bytes valid there,
// as the memory code resolved them; the read-back never copies past them), stride apart, at most
// max of them, the count word in cbuf at coff when has_count, the vertex shader's tag (the first
// four bytes of its input id, big-endian), and the arguments' guest address when the processor
// can read them (0 when they live in device-only memory).
void vk_ind_read_note(VkBuffer buf, u64 off, u64 avail, u32 stride, u32 max, VkBuffer cbuf, u64 coff, u32 vs,
                      int has_count, int indexed, u64 guest, VkExec *ex);
// The open pass has an indirect draw (noted or not).
void vk_ind_note_pass(void);
// At every pass end, after the pass was closed: records the copies of the pass's noted draws and
// queues their examination at the command buffer's fence.
void vk_ind_read_pass_end(VkExec *ex);

// Whether a graphics capture is recording, for KZV_IND_HASH=cap; set by the capture code, null
// (never recording) until then.
extern int (*vk_ind_cap_busy)(void);

// Whether the read-back is on (the settings are read at the first call); callers skip the work of
// preparing a note when it is not.
int vk_ind_read_on(void);
