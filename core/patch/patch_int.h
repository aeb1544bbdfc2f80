// Internals of the game patches: what rt_patches_init decides and the hooks read, the hooks
// themselves, and the hooks for tests.
#pragma once

#include <atomic>

#include "cpu/cpu.h"
#include "platform/plat_types.h"

// Decided once at boot on the boot thread, before the guest starts; the hooks read them without
// locks. aspect_out is the camera aspect ratio (0 while the camera stays 16:9) and aspect_scale
// is aspect_out / (16/9) (0 as well then).
extern float aspect_out;
extern float aspect_scale;
// KZV_SHADOW_SIZE (0 for "console"), KZV_RB_EXTRA_MIB, and the resolution overlay's render lines.
extern u32 shadow_size;
extern u32 rb_extra_mib;
extern u32 scene_lines;

// The patch-page hooks.
void host_aspect(Cpu *c);
void host_ui_proj(Cpu *c);
void host_ui_rows(Cpu *c);
void host_ui_rows2(Cpu *c);
void host_camera_event(Cpu *c);
void host_shadow_pool(Cpu *c);
void host_shadow_rb(Cpu *c);
void host_seed_tick(Cpu *c);

// The substitute camera service's answers (x0 = 1988 and 1476), registered as host functions when
// the game version has a camera service; their guest addresses (0 until registered).
void camera_absent(Cpu *c);
void camera_unavailable(Cpu *c);
extern u64 camera_absent_fn;
extern u64 camera_unavailable_fn;

// The second render-buffer pool's size in bytes, from shadow_size, rb_extra_mib, scene_lines and
// the game version.
u64 second_pool_bytes(void);
// The same for a given game version, shadow-map size, extra MiB and scene lines (capped far
// below 2^64, so that a hostile setting cannot wrap it).
u64 second_pool_size(int version, u32 shadow, u32 extra_mib, u32 lines);

// The frame tick after the last small or split-screen 16:9 camera view (0: none).
extern std::atomic<u64> split_at;
// aspect_scale as the hooks apply it: 1 (no change) while the aspect is off.
float aspect_factor(void);
// 1 when a 2D transform (16 floats, row-major) is a plain 16:9 projection: the entries that would
// rotate, shear or project it are 0 and its vertical scale is 16:9 of its horizontal one.
int is_16x9(const float *m);
