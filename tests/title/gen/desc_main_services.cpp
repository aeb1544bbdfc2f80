// The system services the game calls: main imports every function the runtime answers on the host
// (one PLT stub each, labelled plt_ov_<id>), so that loading the title binds them all as loading
// the game does, and guest scenes call them through those stubs.
#include <cstring>

#include "sdk/ov/ov_rows.h"
#include "tests/title/gen/title_desc.h"

namespace {

struct Row {
  const char *id, *sym;
};

#define OV_TITLE_ROW(id, key, sym, fatal, sig) {#id, sym},
const Row kRows[] = {OV_ROWS(OV_TITLE_ROW)};
#undef OV_TITLE_ROW

// Imported elsewhere in main already, under the labels its other parts use.
bool imported_elsewhere(const char *sym) {
  return strcmp(sym, "qgxBootstrapLoader") == 0 || strcmp(sym, "vzdiagStartup") == 0;
}

}  // namespace

void desc_main_services(Title &t) {
  for (const Row &r : kRows)
    if (!imported_elsewhere(r.sym)) t.main.plt(r.sym, std::string("plt_ov_") + r.id);
}
