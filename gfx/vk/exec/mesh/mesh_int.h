// Task/mesh draws as compute: the scratch sizes of one draw, the decision's rule and the test
// seams. Only the mesh folder and its tests include this.
#pragma once

#include <vulkan/vulkan.h>

#include "platform/plat_types.h"

// Bytes of each scratch buffer of one draw (args 0 without a task shader).
struct MeshSizes {
  u64 mesh_groups;  // M: the groups, or 32 per group with a task shader
  u64 task, vertices, triangles, map, args;
};

enum : u64 {
  MESH_TASK_RECORD = 4100,    // bytes of one task group's output
  MESH_GROUP_VERTICES = 8704, // 32 vertices of 272 bytes
  MESH_GROUP_TRIANGLES = 768, // 64 triangles of three 32-bit indices
  MESH_VERTEX_BYTES = 272,
  MESH_CHUNK = 64ull << 20,
  // The most scratch one draw may take; larger draws are skipped.
  MESH_DRAW_MAX = 2ull << 30,
};

// The sizes of a draw of `groups` task (or mesh) groups, in 64 bits; 0 when the draw is empty or
// would need more than MESH_DRAW_MAX bytes in all.
int mesh_scratch_sizes(i64 groups, int task, MeshSizes *out);

// Whether task/mesh draws run as compute: setting (null or empty: unset), the device's answers.
// *line receives the end of the log line.
int mesh_cs_decide(const char *setting, int has_mesh, int has_bda, u32 driver_id, const char **line);

// Test seams: forget the decision; destroy the kept chunks and the compaction pipeline (before
// the device goes); the number of kept chunks.
void mesh_cs_test_reset(void);
void vk_mesh_cs_shutdown(void);
void mesh_scratch_shutdown(void);
int mesh_cs_spare_count(void);
