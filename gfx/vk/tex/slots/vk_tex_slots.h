// Sampler slots: the game's sampler descriptors by id (0..4095), each turned into a cached
// VkSampler and a nearest-filter twin of it on first use. Samplers live until the texture code
// shuts down; a slot registered again points at the sampler of its new parameters.
#pragma once

#include <vulkan/vulkan.h>

#include "gfx/vk/tex/reg/tex_reg_int.h"

struct samp_par;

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
