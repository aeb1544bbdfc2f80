// The operation table through which the bridge calls the vendor's interface. Entries hold 0 for
// success and an error code otherwise. On this system nothing provides it; tests install one.
#pragma once

#include "gfx/present/dlss/sl_types.h"

struct SlOps {
  int (*init)(const SlPreferences *prefs, u64 sdk_version);
  int (*shutdown)(void);
  int (*is_supported)(u32 feature, VkPhysicalDevice adapter);
  int (*get_requirements)(u32 feature, SlFeatureRequirements *out);
  int (*set_vulkan_info)(const SlVulkanInfo *info);
  int (*get_feature_function)(u32 feature, const char *name, void **fn);
  int (*get_new_frame_token)(SlFrameToken **token, const u32 *frame_index);
  int (*set_constants)(const SlConstants *c, const SlFrameToken *token, u32 viewport);
  int (*set_tag_for_frame)(const SlFrameToken *token, u32 viewport, const SlResourceTag *tags, u32 n,
                           VkCommandBuffer cb);
  int (*evaluate_feature)(u32 feature, const SlFrameToken *token, const u32 *viewports, u32 n, VkCommandBuffer cb);
  int (*is_feature_loaded)(u32 feature, bool *loaded);
  int (*set_feature_loaded)(u32 feature, bool loaded);
  int (*free_resources)(u32 feature, u32 viewport);
  PFN_vkGetDeviceProcAddr gdpa;    // may be null
  PFN_vkGetInstanceProcAddr gipa;  // may be null
};

// Feature functions, taken by name through get_feature_function.
typedef int (*SlDlssGetOptimalFn)(const SlDlssOptions *options, void *settings);
typedef int (*SlDlssSetOptionsFn)(u32 viewport, const SlDlssOptions *options);
typedef int (*SlReflexSetOptionsFn)(const SlReflexOptions *options);
typedef int (*SlReflexSleepFn)(const SlFrameToken *token);
typedef int (*SlPclMarkerFn)(u32 marker, const SlFrameToken *token);
typedef int (*SlDlssgSetOptionsFn)(u32 viewport, const SlDlssgOptions *options);
typedef int (*SlDlssgGetStateFn)(u32 viewport, SlDlssgState *state, const void *options);

// How the bridge finds the table and the plug-in files beside it.
struct SlLoader {
  const SlOps *(*load)(const char *dir);              // null: not available (the loader logs why)
  int (*file_exists)(const char *dir, const char *name);
};
