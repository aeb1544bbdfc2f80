// The game's code around its zstd decoders: the detoured call sites that branch into the patch
// page's decoder slots, and a count of the game's own decoder calls (for the tests).
#include "tests/title/gen/title_desc.h"

using namespace xemw;

void desc_main_zstd(Title &t) {
  TitleModule &m = t.main;
  m.fn("zstd_call_multi", "main_zstd_call_multi", "kzt_zstd_call_multi", 8);
  m.fn("zstd_call_stream", "main_zstd_call_stream", "kzt_zstd_call_stream", 8);
  // {multi-frame calls, stream calls} of the game's own decoders.
  m.object(DATA, "zstd_guest_calls", 16, 8, 0, "kzt_zstd_guest_calls");
}
