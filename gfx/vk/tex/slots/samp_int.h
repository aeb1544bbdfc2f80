// How sampler parameters become a VkSamplerCreateInfo: kept apart from the device so that every
// rule can be checked against a table of parameters.
#pragma once

#include <vulkan/vulkan.h>

struct samp_par;

// What the device offers that the translation depends on.
struct SampFeatures {
  int mirror_clamp_edge;  // sampler mirror clamp to edge
  int minmax;             // sampler filter min/max
  int border_no_format;   // custom border colours without a format
  float max_lod_bias;
  float max_anisotropy;
};

// The create info with its chained structures; chain() links them (after any copy).
struct SampCi {
  VkSamplerCreateInfo ci;
  VkSamplerCustomBorderColorCreateInfoEXT border;
  VkSamplerReductionModeCreateInfo reduction;
  int has_border, has_reduction;
  void chain();
};

// aniso_setting: KZV_ANISO as a number (0 for "game").
void samp_translate(const samp_par *p, const SampFeatures *f, int aniso_setting, SampCi *out);
// The parameters of the nearest-filter twin of p.
void samp_point_twin(const samp_par *p, samp_par *out);
