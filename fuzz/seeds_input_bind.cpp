// Writes the seed values of fuzz_input_bind into the folder given: for every action its
// default bindings written out as a user would (each key by name), the writer's own value
// after one more key, "default" items and a clearing value.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/seed_file.h"
#include "input/input_bind.h"

namespace {

std::vector<uint8_t> seed(const char *action, const std::string &value) {
  std::string s = std::string(action) + "\n" + value;
  return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: seeds_input_bind DIR\n");
    return 2;
  }
  std::string dir = argv[1];
  const InputMap &d = *input_map_defaults();
  for (int a = 0; a < INPUT_ACTION_COUNT; a++) {
    const char *name = input_action_name(a);
    std::string spelled;
    uint8_t k[INPUT_BINDING_MAX];
    int nk = input_map_keys_of(&d, a, k, INPUT_BINDING_MAX);
    for (int i = 0; i < nk; i++)
      spelled += (spelled.empty() ? "key:" : ", key:") + std::string(input_key_name(k[i]));
    uint8_t p[INPUT_PAD_BINDING_MAX];
    int np = input_map_pads_of(&d, a, PAD_LAYOUT_VELTRIX, p, INPUT_PAD_BINDING_MAX);
    for (int i = 0; i < np; i++) spelled += std::string(", pad:") + input_pad_name(p[i]);

    InputMap m = d;
    input_map_set_key(&m, a, nk, 37 + a % 20);
    char written[1024];
    input_map_line(&m, a, written, sizeof written);

    std::string base = std::string("bind_") + name;
    bool ok = seed_save(dir, (base + "_spelled").c_str(), seed(name, spelled)) &&
              seed_save(dir, (base + "_written").c_str(), seed(name, written)) &&
              seed_save(dir, (base + "_default").c_str(),
                        seed(name, a < INPUT_BUTTON_ACTIONS ? "key:default, pad:default"
                                                            : "key:default")) &&
              seed_save(dir, (base + "_none").c_str(), seed(name, "none"));
    if (!ok) {
      fprintf(stderr, "seeds_input_bind: cannot write into %s\n", dir.c_str());
      return 1;
    }
  }
  return 0;
}
