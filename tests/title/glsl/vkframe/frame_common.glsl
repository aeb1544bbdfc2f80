// What every stage of the frame picture shares. The picture's pushed constants: a plain Vulkan
// program (VKFRAME_PUSH_CONSTANTS defined) reads them as push constants; the title's programs read
// them from the console's bank of pushed constants, constant buffer slot 24, here at binding 5
// (the replay keeps binding 0 for its support buffer).
#ifdef VKFRAME_PUSH_CONSTANTS
#define FRAME_PUSH layout(push_constant) uniform
#else
#define FRAME_PUSH layout(set = 0, binding = 5) uniform
#endif

// Pixel p of a target of the given size (x right, y down from the first row) as a clip position.
// The target's first row is at clip y = +1: the console's viewport is flipped.
vec4 frame_clip(vec2 p, vec2 size) {
  return vec4(p.x / size.x * 2.0 - 1.0, 1.0 - p.y / size.y * 2.0, 0.0, 1.0);
}
