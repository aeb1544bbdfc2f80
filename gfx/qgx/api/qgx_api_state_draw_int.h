// Test hooks of the draw entries: the mesh-task statistics kept with the trace item "perf".
#pragma once

#include "platform/plat_types.h"

struct QgxMeshStats {
  u64 n;    // mesh draws since the last line
  u64 sum;  // their task-group counts added up
  u64 max;  // the largest of them
};
QgxMeshStats qgx_mesh_stats(void);
void qgx_mesh_stats_reset(void);
