#version 450
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
// The task stage of cull.task run as compute: one work group per task group, which writes its
// payload (words 0 to 1023) and the number of mesh groups it launches (word 1024) into its
// 4100-byte task record.
layout(local_size_x = 32) in;
layout(buffer_reference, std430, buffer_reference_align = 4) buffer Words {
  uint w[];
};
layout(push_constant) uniform Scratch {
  uint64_t task;
  uint64_t vertices;
  uint64_t triangles;
  uint64_t map;
  uint has_task;
  uint zero;
} scratch;
layout(set = 0, binding = 1) uniform Cull {
  vec4 bounds[32];
  uvec4 count;
} cull;
shared uint kept;
void main() {
  uint i = gl_LocalInvocationID.x;
  Words rec = Words(scratch.task + uint64_t(gl_WorkGroupID.x) * 4100ul);
  if (i == 0u) kept = 0u;
  barrier();
  uint meshlet = gl_WorkGroupID.x * 32u + i;
  if (meshlet < cull.count.x && cull.bounds[i].w > 0.0) rec.w[atomicAdd(kept, 1u)] = meshlet;
  barrier();
  if (i == 0u) rec.w[1024] = kept;
}
