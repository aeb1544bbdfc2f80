// The tables of recording rows of --probe-qgx, in the order they are recorded into one command
// buffer. Each area of the API brings its own table.
#include "probes/qgx_probe_record.h"

namespace qprobe {

const RecTable *const rec_tables[] = {
    &rec_core,
    &rec_state,
    &rec_draw,
};
const int n_rec_tables = sizeof rec_tables / sizeof rec_tables[0];

}  // namespace qprobe
