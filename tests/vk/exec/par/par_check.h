// The chunk walk against the serial replay on one linear op stream (no JUMP or CALL): the stream is
// planned in the smallest chunks the walk makes, then replayed serially op by op, and at the first
// op of each chunk the walk's state for that chunk must hold the serial replay's bindings, targets
// and dynamic state. Shared by the replay's fuzz target and the walk's tests.
#pragma once

#include <string>

#include "gfx/vk/exec/vk_exec.h"

namespace par_check {

struct Result {
  int planned = 0;   // 0: the walk kept the stream serial
  int chunks = 0;    // chunks whose state was compared
  std::string diff;  // "chunk <k> at op <n>: <field>", empty when every chunk matched
};

// The first field in which a differs from b, null when none does.
const char *state_diff(const VkExec &a, const VkExec &b);

// Plans the stream at head from the state ex (which the serial replay then moves along) and
// compares. The caller installs the recorder and the fakes the serial replay needs.
Result plan_and_replay(VkExec *ex, const op_hdr *head);

}  // namespace par_check
