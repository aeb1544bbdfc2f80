// A stand-in for the vendor's interface: records every call with what it was given, answers from
// a script, and hands a timeline semaphore (when one is set) as frame generation's input fence.
#pragma once

#include <vulkan/vulkan.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "gfx/present/dlss/sl_ops.h"

struct FakeBridge {
  std::vector<std::string> calls;  // operation names, in call order
  std::map<std::string, std::vector<int>> script;  // results to give, in order; then 0
  std::vector<std::string> missing_files;           // plug-in files that are not there
  std::vector<std::string> missing_fns;             // feature functions not handed out
  bool incomplete = false;                          // the table lacks an entry
  int shutdowns = 0;
  std::mutex shutdown_lock;
  // What the calls were given.
  SlPreferences prefs{};
  std::vector<std::string> plugin_paths;
  std::string logs_path;
  SlVulkanInfo vk{};
  std::vector<std::vector<SlResourceTag>> tag_calls;
  // The resources of each tag call as they were at the call (the tags point at the caller's stack).
  std::vector<std::vector<SlResource>> tag_res;
  std::vector<SlDlssOptions> dlss_options;
  std::vector<SlConstants> constants;
  std::vector<SlDlssgOptions> fg_options;
  std::vector<SlReflexOptions> reflex_options;
  std::vector<u32> tokens;       // frame ids asked for
  std::vector<u32> pcl_markers;  // markers sent
  std::vector<bool> loaded_sets;
  bool fg_loaded = false;
  // Requirements per feature.
  std::map<u32, std::vector<const char *>> dev_ext, inst_ext;
  std::map<u32, u32> gfx_queues, compute_queues;
  // The evaluation's blit: the device (null: no blit) and the last tagged input and output.
  VkDevice device = VK_NULL_HANDLE;
  SlResource scaling_in{}, scaling_out{};
  // Frame generation's state.
  SlDlssgState fg_state{};

  int result(const std::string &op);
  void call(const std::string &op) { calls.push_back(op); }
  int count(const std::string &op) const;
};

// The fake in use, reset; installed as the bridge's loader.
FakeBridge &fake_bridge_install(void);
// Puts the bridge back to the system's own loader and state.
void fake_bridge_remove(void);
// The bridge brought up through set-up with the fake (want_fg: frame generation asked for);
// returns the capability bits.
int fake_bridge_up(bool want_fg);
// Lines of text that contain what, counted.
int count_of(const std::string &s, const std::string &what);
