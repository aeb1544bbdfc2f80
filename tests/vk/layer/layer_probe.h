// Plain Vulkan readouts for the test layer's tests. Each runs in a child process (the loader
// reads its environment once per process) with the layer switched on and the given
// environment, and returns what it saw as "key" -> "value".
#pragma once

#include <map>
#include <string>
#include <vector>

struct LayerRun {
  std::map<std::string, std::string> seen;  // the readout's keys and values
  std::string output;                       // everything the child wrote
  int exit_code = -1;
};

// How the child puts the layer on: the explicit manifest through VK_INSTANCE_LAYERS, or the
// implicit one through the loader's per-user data folder and KZV_TESTLAYER_IMPLICIT=1.
enum class LayerLoad { kExplicit, kImplicit };

// Reads the instance extensions, then creates an instance (twice, so that a once-only message
// shows it is once), and reads the first GPU's extensions, features, properties, queue families
// and memory.
LayerRun layer_read_device(const std::vector<std::string> &env,
                           LayerLoad load = LayerLoad::kExplicit);

// Creates an instance with the validation layer and a messenger, then a device, and destroys
// both; "errors" counts error messages, "ids" lists their message names.
LayerRun layer_validated_destroy(const std::vector<std::string> &env);

// Creates an instance that enables the named instance extension; "result" is the VkResult.
LayerRun layer_create_instance_with(const std::vector<std::string> &env, const std::string &ext);
