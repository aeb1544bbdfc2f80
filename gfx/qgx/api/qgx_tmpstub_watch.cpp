// TEMP stub: replaced by the write watch and program notes.
#include "gfx/qgx/api/qgx_watch.h"

void qgx2_write_watch_arm(void) {}
void qgx2_note_generated(const Cpu *, int, const QGXshaderData *) {}
void qgx2_note_label(const prog_t *, const char *) {}
