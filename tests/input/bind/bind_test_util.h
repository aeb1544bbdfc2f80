// Helpers for the binding tests: the log lines the bindings write, and lists as readable text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/input_bind.h"
#include "input/input_bind_int.h"

// Collects the bindings' log lines for the life of the object.
class BindLog {
 public:
  BindLog() { input_bind_test_log(&BindLog::add, this); }
  ~BindLog() { input_bind_test_log(nullptr, nullptr); }
  std::vector<std::string> lines;

 private:
  static void add(const char *line, void *ctx) { ((BindLog *)ctx)->lines.push_back(line); }
};

// "space enter e": the action's keys by name in table order.
inline std::string keys_text(const InputMap &m, int action) {
  uint8_t k[INPUT_BINDING_MAX];
  int n = input_map_keys_of(&m, action, k, INPUT_BINDING_MAX);
  std::string s;
  for (int i = 0; i < n; i++) s += (i ? " " : "") + std::string(input_key_name(k[i]));
  return s;
}

// "south": the action's pad buttons by name in one layout.
inline std::string pads_text(const InputMap &m, int action, int layout) {
  uint8_t p[INPUT_PAD_BINDING_MAX];
  int n = input_map_pads_of(&m, action, layout, p, INPUT_PAD_BINDING_MAX);
  std::string s;
  for (int i = 0; i < n; i++) s += (i ? " " : "") + std::string(input_pad_name(p[i]));
  return s;
}

// A key array with the named keys held.
inline std::vector<uint8_t> held_keys(std::initializer_list<const char *> names) {
  std::vector<uint8_t> down(INPUT_KEY_COUNT, 0);
  for (const char *n : names) down[input_key_find(n)] = 1;
  return down;
}
