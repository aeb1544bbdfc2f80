// Binding setting values on arbitrary bytes: the first line is the action's name, the rest the
// value. Whatever the value, the table stays within its limits and holds only valid entries,
// and the action's written value parses back to the same bindings.
//
// Seeds (every default value written out) are written by the build into
// <build>/fuzz/seeds/input_bind:
//   fuzz_input_bind corpus/ <build>/fuzz/seeds/input_bind
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "input/input_bind.h"
#include "input/input_bind_int.h"

namespace {

void quiet(const char *, void *) {}

void check_table(const InputMap &m) {
  if (m.nkeys < 0 || m.nkeys > INPUT_BINDING_MAX) abort();
  for (int i = 0; i < m.nkeys; i++)
    if (!input_key_name(m.keys[i].key) || m.keys[i].action >= INPUT_ACTION_COUNT) abort();
  for (int l = 0; l < PAD_LAYOUT_COUNT; l++) {
    if (m.npads[l] < 0 || m.npads[l] > INPUT_PAD_BINDING_MAX) abort();
    for (int i = 0; i < m.npads[l]; i++)
      if (!input_pad_name(m.pads[l][i].pad) || m.pads[l][i].action >= INPUT_BUTTON_ACTIONS) abort();
  }
}

std::string sorted_keys(const InputMap &m, int action) {
  uint8_t k[INPUT_BINDING_MAX];
  std::string s((const char *)k, (size_t)input_map_keys_of(&m, action, k, INPUT_BINDING_MAX));
  std::sort(s.begin(), s.end());
  return s;
}

std::string sorted_pads(const InputMap &m, int action, int layout) {
  uint8_t p[INPUT_PAD_BINDING_MAX];
  std::string s((const char *)p, (size_t)input_map_pads_of(&m, action, layout, p, INPUT_PAD_BINDING_MAX));
  std::sort(s.begin(), s.end());
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t n) {
  std::string in((const char *)data, n);
  size_t nl = in.find('\n');
  std::string name = in.substr(0, nl), value = nl == std::string::npos ? "" : in.substr(nl + 1);
  // Settings texts end at their first NUL.
  name.resize(strlen(name.c_str()));
  value.resize(strlen(value.c_str()));
  input_bind_test_log(quiet, nullptr);

  InputMap m = *input_map_defaults();
  int applied = input_map_bind_into(&m, name.c_str(), value.c_str());
  check_table(m);
  int action = input_action_find(name.c_str());
  if (!applied) {
    if (memcmp(&m, input_map_defaults(), sizeof m) != 0) abort();  // a refused value changes nothing
    return 0;
  }
  if (action < 0) abort();

  char line[8192];
  size_t len = input_map_line(&m, action, line, sizeof line);
  if (len != strlen(line)) abort();
  // Every value the writer makes is read whole.
  if (len > INPUT_BIND_VALUE_MAX) abort();
  InputMap back = *input_map_defaults();
  if (len && input_map_bind_into(&back, name.c_str(), line) != 1) abort();
  check_table(back);
  if (sorted_keys(back, action) != sorted_keys(m, action)) abort();
  // Pads come back as layout 0's in both layouts, or as the defaults.
  const InputMap &d = *input_map_defaults();
  bool pads_default = true;
  for (int l = 0; l < PAD_LAYOUT_COUNT; l++)
    pads_default &= sorted_pads(m, action, l) == sorted_pads(d, action, l);
  for (int l = 0; l < PAD_LAYOUT_COUNT; l++)
    if (sorted_pads(back, action, l) != sorted_pads(pads_default ? d : m, action, pads_default ? l : 0))
      abort();
  char again[8192];
  input_map_line(&back, action, again, sizeof again);
  if (strcmp(line, again) != 0 && !(len == 0 && !*again)) {
    // The same bindings may be spelled out once and "default" the next time; they must agree
    // after a further round.
    InputMap third = *input_map_defaults();
    if (*again && input_map_bind_into(&third, name.c_str(), again) != 1) abort();
    if (sorted_keys(third, action) != sorted_keys(back, action)) abort();
  }
  return 0;
}
