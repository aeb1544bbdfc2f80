// A plain Vulkan program against a real window, for the test layer's surface and swapchain
// fakes: it reads the surface, makes a swapchain, acquires and presents, with the validation
// layer and a messenger on, and prints what it saw as "probe key=value" lines.
#pragma once

#include <map>
#include <string>
#include <vector>

struct WindowProbe {
  bool colorspace = true;    // enables VK_EXT_swapchain_colorspace
  int asked_images = 0;      // the swapchain's minImageCount; 0: the reported minimum
  std::string mode;          // "fifo", "mailbox" ...; empty: the first mode reported
  bool hdr10 = false;        // the swapchain uses the reported HDR10 pair
  int creates = 1;           // swapchain creations tried until one succeeds
  int acquires = 0;          // acquires tried; each acquired image is presented
  bool retire = false;       // then re-creates with the old swapchain and acquires from the old
  bool hdr_metadata = false; // enables VK_EXT_hdr_metadata when offered and sets two records
};

// Runs the probe in this process; the layer's variables must already be in the environment.
void window_probe_run(const WindowProbe &p);

struct WindowRun {
  std::map<std::string, std::string> seen;
  std::string output;
  int exit_code = -1;
};

// Runs the probe named `name` of the test table in a fresh process of this test binary under a
// private X server of the given depth, with the test layer on and the given environment.
WindowRun window_probe_child(const std::string &name, int depth,
                             const std::vector<std::string> &env);
