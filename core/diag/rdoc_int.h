// Internals of the capture-tool hook: the tool's function table and test hooks.
#pragma once

#include "platform/plat_types.h"

// The tool's in-application interface, version 1.4.1: the table RENDERDOC_GetAPI hands out, in
// its published order. Only the entries named here are called.
struct RdocApi {
  void (*GetAPIVersion)(int *major, int *minor, int *patch);
  int (*SetCaptureOptionU32)(int option, u32 value);
  void *unused[9];
  void (*SetCaptureFilePathTemplate)(const char *path_template);
  const char *(*GetCaptureFilePathTemplate)(void);
  u32 (*GetNumCaptures)(void);
  u32 (*GetCapture)(u32 index, char *path, u32 *path_length, u64 *timestamp);
  void (*TriggerCapture)(void);
  u32 (*IsTargetControlConnected)(void);
  u32 (*LaunchReplayUI)(u32 connect, const char *cmdline);
  void (*SetActiveWindow)(void *device, void *window);
  void (*StartFrameCapture)(void *device, void *window);
  u32 (*IsFrameCapturing)(void);
  u32 (*EndFrameCapture)(void *device, void *window);
};

constexpr int RDOC_API_1_4_1 = 10401;
constexpr int RDOC_MAX_TARGETS = 64;
// Where the tool's library is looked for when KZV_RDOC_DLL is unset or empty: the system's
// library folders.
constexpr const char *RDOC_DEFAULT_LIB = "librenderdoc.so";

// Reads KZV_RDOC's list: base-10 numbers separated by commas, up to the first text that is not
// one, at most RDOC_MAX_TARGETS; the count.
int rdoc_parse_targets(const char *v, u64 *out);

// Forgets the interface, the list and a capture in progress (the library stays loaded).
void rdoc_test_reset(void);
