#version 460
// Turns the task pass's output into the mesh pass's work: one map word per launched mesh group
// (task group << 5 | index in the group), in task-group order, then the dispatch of the mesh pass
// and the indexed draw of its triangles. One invocation does it all; the counts are small.
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require

layout(local_size_x = 1) in;

// A task record is 1025 words: 1024 words of payload, then the number of mesh groups it launches.
layout(buffer_reference, std430, buffer_reference_align = 4) readonly buffer Words { uint w[]; };
layout(buffer_reference, std430, buffer_reference_align = 4) writeonly buffer OutWords { uint w[]; };

layout(push_constant) uniform Push {
  uvec2 task;   // task records
  uvec2 map;    // one word per mesh group
  uvec2 args;   // dispatch (3 words) then indexed draw (5 words)
  uint groups;  // task groups
  uint pad;
} pc;

void main() {
  Words task = Words(pc.task);
  OutWords map = OutWords(pc.map);
  uint n = 0u;
  for (uint g = 0u; g < pc.groups; g++) {
    uint c = min(task.w[g * 1025u + 1024u], 32u);
    for (uint j = 0u; j < c; j++) {
      map.w[n] = (g << 5) | j;
      n++;
    }
  }
  OutWords a = OutWords(pc.args);
  a.w[0] = n;
  a.w[1] = 1u;
  a.w[2] = 1u;
  a.w[3] = n * 192u;
  a.w[4] = 1u;
  a.w[5] = 0u;
  a.w[6] = 0u;
  a.w[7] = 0u;
}
