// Texture and sampler slots: the game's descriptors by id, as command streams name them.
// A texture slot (id 0..0xFFFFF) resolves to a texture entry and the view to sample it with, cached
// until something at the texture's address changes; tokens and generations let the binding code
// skip work without the lock. Sampler slots (id 0..4095) each turn into a cached VkSampler and a
// nearest-filter twin of it on first use. Samplers live until the texture code shuts down; a slot
// registered again points at the sampler of its new parameters.
#pragma once

#include <vulkan/vulkan.h>

#include "gfx/vk/tex/reg/tex_reg_int.h"

struct samp_par;
struct tex_t;
struct view_t;

// Fatal "vk: texture slot %d out of range" for an id outside 0..0xFFFFF (negative ones too).
void vk_texture_register(int id, const tex_t *t, const view_t *v);
// Take and release the registry lock, for callers that resolve many slots in a row.
void vk_texture_lock(void) ACQUIRE(tex_lock);
void vk_texture_unlock(void) RELEASE(tex_lock);
// The image of a registered slot, fresh for this submit epoch, or null (the caller binds a zero
// texture). With both view and has_view: the view to sample it with (the registered one adjusted
// to the image's swizzle and sRGB twin); with only one of them: what was registered.
VkTexImage *vk_texture_by_id_locked(int id, view_t *view, int *has_view) REQUIRES(tex_lock);
VkTexImage *vk_texture_by_id(int id, view_t *view, int *has_view);
// Without the lock: 0 for an id out of range or never registered, else a value that changes when
// the slot is registered again or a texture at an address of its generation bucket is created,
// released, revived or destroyed.
u64 vk_texture_slot_token(int id);
// Without the lock: 1 when the slot's texture was checked fresh in epoch and nothing at its
// address changed since.
int vk_texture_checked(int id, u32 epoch);
// Current values, without the lock.
u32 vk_texture_slots_gen(void);
u32 vk_texture_reg_serial(void);
u32 vk_texture_epoch(void);
// The registered QGX format (0 for an unregistered or out-of-range id) and, when addr is given,
// the storage address (0 when the format is 0).
int vk_texture_slot_format(int id, u64 *addr);
// 1 with the descriptor's four raw swizzle fields of a registered slot, else 0.
int vk_texture_slot_swz(int id, u8 swz[4]);
// Once per recorded submission: advances the submit epoch (and logs the per-60-frames counters
// when performance tracing is on).
void vk_texture_new_submit(void);
// A compute dispatch wrote the texture of a slot; ids out of range are ignored.
void vk_texture_compute_written(int id);

// Fatal "vk: sampler slot %d out of range" for an id past 4095.
void vk_sampler_register(int id, const samp_par *s);
// The sampler of a registered slot, made on first use; null without a device, for an id outside
// the table or a slot never registered.
VkSampler vk_sampler_by_id_locked(int id) REQUIRES(tex_lock);
VkSampler vk_sampler_by_id(int id);
// The same slot's sampler with nearest filtering and no anisotropy.
VkSampler vk_sampler_point_by_id_locked(int id) REQUIRES(tex_lock);
// 1 with the parameters of a registered slot, else 0.
int vk_sampler_params(int id, samp_par *out);
// The cached sampler of any parameters (null without a device or parameters).
VkSampler vk_sampler_for(const samp_par *s);
// Changes with every sampler registration; read without the lock.
u32 vk_sampler_gen(void);
// Destroys every sampler made and empties the table (the device is going away).
void vk_sampler_shutdown(void);
