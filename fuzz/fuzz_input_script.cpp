// Script text on arbitrary bytes: loaded as a script file would be, then played at a few ticks
// and world times with its phases reported. Whatever the text, every event holds values in
// range with terminated texts, and reads change only the stick and button values they may.
//
// Seeds (the built-in presses, the edge-case lines and a recording the recorder wrote) are
// written by the build into <build>/fuzz/seeds/input_script:
//   fuzz_input_script corpus/ <build>/fuzz/seeds/input_script
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "input/input_bind_int.h"
#include "input/input_hooks.h"
#include "input/input_script_int.h"

namespace {

void quiet(const char *, void *) {}

uint64_t tick;
int64_t world = -1;

uint64_t ticks(void) { return tick; }
int64_t world_us(void) { return world; }

void check_events(std::vector<std::string> *nodes) {
  plat_mutex_lock(&script_lock);
  for (int i = 0; i < script_n; i++) {
    const ScriptEv &e = script_ev[i];
    if (e.player < 0 || e.player > 7 || e.timed < 0 || e.timed > 1 || e.hold == 0) abort();
    if (e.stick == 0 ? e.bit < 0 || e.bit > 15 : e.stick > 2 || e.stick < 0 || e.bit != -1) abort();
    if (!memchr(e.text, 0, sizeof e.text) || !memchr(e.node, 0, sizeof e.node)) abort();
    if (e.node[0] && (e.timed || strlen(e.node) > SCRIPT_NODE_MAX)) abort();
    if (e.node[0]) nodes->push_back(e.node);
  }
  plat_mutex_unlock(&script_lock);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t n) {
  static const InputHooks hooks = {nullptr, nullptr, nullptr, nullptr, ticks, world_us, nullptr, nullptr};
  input_hooks_set(&hooks);
  input_bind_test_log(quiet, nullptr);
  script_test_reset();
  tick = 0;
  world = -1;
  int added = script_load_text((const char *)data, n);
  if (added != script_test_count()) abort();
  std::vector<std::string> nodes;
  check_events(&nodes);

  const uint64_t ticks_at[] = {0, 1, 7, 60, 1000, UINT64_MAX - 1, UINT64_MAX};
  const int64_t worlds_at[] = {-1, -1, 0, 16600, 5000000, INT64_MAX - 1, INT64_MAX};
  for (size_t i = 0; i < sizeof ticks_at / sizeof *ticks_at; i++) {
    tick = ticks_at[i];
    world = worlds_at[i];
    if (i < nodes.size()) input_script_phase(nodes[i].c_str());
    for (int p = 0; p < 8; p++) {
      uint64_t b = 0;
      int32_t sl[2] = {0, 0}, sr[2] = {0, 0};
      script_apply(&b, sl, sr, p);
      if (b >> 16) abort();
    }
  }
  // The first line once more, injected from the control pipe.
  const uint8_t *nl = (const uint8_t *)memchr(data, '\n', n);
  std::string first((const char *)data, nl ? (size_t)(nl - data) : n);
  int before = script_test_count();
  int took = input_script_inject(first.c_str());
  if (script_test_count() != before + took) abort();
  nodes.clear();
  check_events(&nodes);
  input_bind_test_log(nullptr, nullptr);
  return 0;
}
