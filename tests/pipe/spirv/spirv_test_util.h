// Modules, the validator and small readers for the tests of the SPIR-V rewrites.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/plat_types.h"

using Words = std::vector<u32>;

// The build-time module <name>.spv (e.g. "plain_vert-vulkan1.0"); empty when it cannot be read.
Words spv_load(const std::string &name);
// "" when the validator accepts the module for the Vulkan version its header asks for, else its
// message.
std::string spv_check(const Words &w);
// A rewrite's result as a vector (freeing it); empty for null.
Words spv_take(u32 *p, size_t n);
// Every instruction, each as its words.
std::vector<Words> spv_insts(const Words &w);
// The instructions with opcode `op`.
std::vector<Words> spv_find(const Words &w, u32 op);
// The id of the variable decorated with Location `loc` among Output variables, or 0.
u32 spv_output_at(const Words &w, u32 loc);
