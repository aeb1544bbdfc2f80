// What the game's own code does around its patch sets: the output size it renders at, its frame
// loop, and how it starts its sequence nodes.
#include <string>

#include "core/boot/version.h"
#include "tests/title/gen/title_desc.h"

using namespace xemw;

void desc_main_patch(Title &t) {
  TitleModule &m = t.main;
  const RtVersion &v = *rt_version_row(TITLE_VERSION);
  // The size the renderer is set up for: {width, height}.
  m.fn("output_size", "main_output_size", "kzt_output_size");
  m.object(DATA, "output", 8, 8, 0, "kzt_output");
  // The main loop: a virtual call of the scene's frame update per frame.
  m.fn("frame_loop", "main_frame_loop", "kzt_frame_loop", 8);
  // Starting a sequence node: the node's virtual table comes from a table of all nodes.
  m.fn("seq_run", "main_seq_run", "kzt_seq_run", 8);
  m.object(DATA, "seq_which", 4, 4, 0, "kzt_seq_which");
  // What the game's node start function saw: {runs, node, x0..x7}.
  m.object(DATA, "seq_seen", 80, 8, 0, "kzt_seq_seen");
  int nodes = 0;
  while (nodes < 16 && v.race_events[nodes].name) ++nodes;
  Ref table = m.object(DATA, "seq_vtables", 8 * (u64)nodes, 8);
  for (int k = 0; k < nodes; ++k) {
    m.b.relative(table.at(8ull * (u64)k), m.b.label("seq_node_" + std::to_string(k) + "_0"));
  }
  m.constants["seq_nodes"] = (u64)nodes;
  // The generators' seeds, read by the tests.
  m.b.define("kzt_random_seeds", m.b.label("random_seeds"), TYPE_OBJECT, 16);
}
