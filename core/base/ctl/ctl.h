// The command channel into a running game: one text command per line, from a local socket
// (KZV_CTL) or from the sequence watch's scripted commands. Every command answers with a log line.
#pragma once

#include "platform/plat_types.h"

// What the commands act on. The program fills it at start; an entry left null makes its command
// answer that it is not built yet (or does nothing where the command has no reply).
struct CtlTargets {
  u64 (*frames)(void);                                   // the front end's present count
  void (*shot)(const char *path);                        // screenshot of the next game texture
  void (*screen)(const char *path);                      // PNG of the next swapchain image
  void (*screens)(const char *folder, int n);            // PNGs of the next n presents
  int (*dump)(const char *dir, int ubo, int luts, int log_n);  // arm a render dump; 0: one pending, -1: unwritable
  int (*flight)(void);                                   // flight dump; 0: the recorder is off
  int (*press)(const char *line);                        // one input-script line; 0: bad line
  void (*tex)(u64 addr);                                 // texture report at a guest address
  int (*guest_range)(u64 addr, u64 n);                   // 1 when [addr, addr+n) is guest memory
  void (*commit)(u64 addr, u64 n);                       // commit a guest range before it is read
  int (*capture)(const char *dir, int frames);           // graphics capture; 0: not possible,
                                                         // -1: the folder cannot be written
  void (*seq)(void);                                     // the active sequence nodes
  void (*freeze)(int on, i64 frames);                    // pause, resume or step
  void (*vram)(void);                                    // the video-memory line
  void (*relieve)(u64 bytes, const char *why);           // video-memory relief
  void (*focus)(int in);                                 // window focus lost (0) or gained (1)
};

// Replaces the targets (copied); null restores the empty record.
void ctl_targets_set(const CtlTargets *t);

// Starts the "ctl" thread when KZV_CTL names a socket (only its last path component is used).
void ctl_init(void);
// Carries out one command line; any thread.
void ctl_run(const char *line);
