// The sequence of the frame loop (race_events rows of the 1.8.0 layout):
//   StartIntroMovie (node 1): entered before frame 2, updated before frames 3 to 5, left before 6;
//   WaitIntroMovie (node 2): entered before frame 6, updated before frame 7, then never again;
//   ReadyRace (node 0): entered before frame 12 and updated before every frame after it;
//   the button "ui/Btn_Race_Start" gets focus before frame 4.
#include "tests/title/guest/main_seq.h"

#include <cstring>

#include "tests/title/guest/guest.h"

namespace {

constexpr int ENTER = 10, UPDATE = 11, LEAVE = 12;

// Calls entry e of node k's virtual table with the node's object, as the game's sequence does.
void node_call(Cpu *c, int k, int e) {
  const u64 objs[] = {title::main::seq_obj_0, title::main::seq_obj_1, title::main::seq_obj_2};
  const u64 obj = objs[k];
  const u64 table = guest_ref<u64>(obj);
  c->x[0] = obj;
  guest_call(c, guest_ref<u64>(table + 8 * (u64)e), title::main::seq_node_start);
}

}  // namespace

void title_seq_frame(Cpu *c, u64 k) {
  u64 keep[31];
  memcpy(keep, c->x, sizeof keep);
  const u64 sp = c->sp;
  if (k == 2) node_call(c, 1, ENTER);
  if (k >= 3 && k <= 5) node_call(c, 1, UPDATE);
  if (k == 6) node_call(c, 1, LEAVE), node_call(c, 2, ENTER);
  if (k == 7) node_call(c, 2, UPDATE);
  if (k == 12) node_call(c, 0, ENTER);
  if (k > 12) node_call(c, 0, UPDATE);
  if (k == 4) {
    c->x[0] = title::main::seq_button;
    guest_call(c, title::main::ui_focus, title::main::seq_node_start);
  }
  memcpy(c->x, keep, sizeof keep);
  c->sp = sp;
}
