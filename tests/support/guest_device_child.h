// A child process with guest memory watched by a chosen write-watch back end and a validated
// Vulkan device: the tests of textures that mirror guest memory run their bodies in one.
#pragma once

#include <functional>
#include <string>

#include "platform/plat_types.h"

// Forks; the child forces the write-watch back end, reserves guest memory with a committed heap
// of heap_bytes, resets the device hooks and calls install (which puts in the hooks the test
// needs), brings the device up with validation, runs body with the heap's base, waits for the GPU
// and requires no new validation error. The child's gtest failures fail the calling test. Returns
// the child's output.
std::string guest_device_child(int watch, u64 heap_bytes, void (*install)(void),
                               const std::function<void(u64 heap)> &body);
