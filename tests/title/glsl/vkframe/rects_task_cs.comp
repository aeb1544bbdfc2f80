#version 450
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
// The task stage of rects.task run as compute: its one task group launches two mesh groups (word
// 1024 of its 4100-byte task record); it has no payload.
layout(local_size_x = 1) in;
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
void main() {
  Words rec = Words(scratch.task + uint64_t(gl_WorkGroupID.x) * 4100ul);
  rec.w[1024] = 2u;
}
