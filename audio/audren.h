// The audio renderer: one host object per renderer the game opens, its render thread, and the
// update request the game sends every audio frame.
#pragma once

#include "platform/plat_types.h"

// The game's open parameters, 52 bytes as the game lays them out (little-endian).
struct AudrenParameter {
  i32 sample_rate;
  i32 sample_count;
  i32 mix_buffer_count;
  i32 submix_count;
  i32 voice_count;
  i32 sink_count;
  i32 effect_count;
  i32 performance_frame_count;
  u8 voice_drop_enabled;
  u8 unknown;
  u8 rendering_device;
  u8 execution_mode;
  i32 splitter_count;
  i32 splitter_destination_count;
  u32 external_context_size;
  u32 revision;  // "REV" and one character: the number is that byte minus '0'
};
static_assert(sizeof(AudrenParameter) == 52, "the game's parameter block is 52 bytes");

// A guest buffer descriptor as the game passes it.
struct AudrenBuffer {
  u64 addr;
  u64 size;
};
static_assert(sizeof(AudrenBuffer) == 16, "the game's buffer descriptor is 16 bytes");

struct AudioRenderer;

// Ends the process with "audio: client buffer %#llx+%#llx" unless [addr, addr + size) is a
// plausible guest range: a non-zero address, no overflow, and an end at or below the top of the
// guest address space. Returns the address as a host pointer.
void *audren_guest(u64 addr, u64 size);

// The game's work buffer size for these parameters (0x10000); an unsupported rate is fatal.
u64 audren_work_buffer_size(const AudrenParameter *p);
// Checks the parameters (fatal on a fault), builds the renderer and starts its render thread.
// The work buffer is only logged.
AudioRenderer *audren_open(const AudrenParameter *p, u64 work_addr, u64 work_size);
// One update request: output, performance and input are the game's descriptors.
void audren_update(AudioRenderer *r, const AudrenBuffer *output, const AudrenBuffer *performance,
                   const AudrenBuffer *input);
// Start (on non-zero) or stop.
void audren_set_running(AudioRenderer *r, int on);
// Stops and joins the render thread, then frees everything of the renderer.
void audren_close(AudioRenderer *r);
// Open renderers right now.
long audren_renderers_live(void);
