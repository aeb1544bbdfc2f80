// Console vertex formats and vertex attributes in Vulkan vertex input terms.
#include <atomic>

#include "core/base/host.h"
#include "gfx/vk/pipe/state/vk_pipe_state_int.h"
#include "gfx/vk/pipe/state/vtx_formats.h"

namespace {

// Each message is logged once per process, since exchange returns 0 only to its first caller.
std::atomic<int> logged_int_as_float{0}, logged_widened{0}, logged_unsupported{0}, logged_divisor{0};

// The console's 32-bit integer-to-float formats have no Vulkan format: they are read as integers.
int int_as_float(u32 f) { return f == 85 || f == 86 || f == 91 || f == 92 || f == 97 || f == 98 || f == 103 || f == 104; }

int readable(VkFormat f) {
  VkFormatFeatureFlags have = 0;
  return vk_pipe_buffer_features(f, &have) && (have & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT);
}

// The four-component form of a three-component 8- or 16-bit format, else 0.
VkFormat widened(VkFormat f) {
  // Works because Vulkan lists both families in the same order: R8G8B8_UINT is 27, and 27 - 23 +
  // 37 = 41 is R8G8B8A8_UINT.
  if (f >= VK_FORMAT_R8G8B8_UNORM && f <= VK_FORMAT_R8G8B8_SRGB)
    return (VkFormat)(f - VK_FORMAT_R8G8B8_UNORM + VK_FORMAT_R8G8B8A8_UNORM);
  if (f >= VK_FORMAT_R16G16B16_UNORM && f <= VK_FORMAT_R16G16B16_SFLOAT)
    return (VkFormat)(f - VK_FORMAT_R16G16B16_UNORM + VK_FORMAT_R16G16B16A16_UNORM);
  return VK_FORMAT_UNDEFINED;
}

}  // namespace

VkFormat vk_vertex_format(u32 format, u8 *type) {
  if (type) *type = 0;
  if (format < 1 || format >= VTX_FORMATS || !vtx_formats[format].vk) return VK_FORMAT_UNDEFINED;
  const VtxFmt &e = vtx_formats[format];
  // Set before the device is asked, so the type is reported even when the format turns out
  // unsupported.
  if (type) *type = e.type;
  if (int_as_float(format) && !logged_int_as_float.exchange(1))
    rt_log("vk_pipeline: 32-bit *_UI2F/*_I2F vertex formats are read as integers (first: %#x)", format);
  VkFormatFeatureFlags have = 0;
  if (!vk_pipe_buffer_features(e.vk, &have)) return e.vk;  // no device to ask
  if (have & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT) return e.vk;
  const VkFormat wide = widened(e.vk);
  // VK_FORMAT_UNDEFINED is 0, so a format with no wider form skips the second query.
  if (wide && readable(wide)) {
    if (!logged_widened.exchange(1))
      rt_log("vk_pipeline: vertex format %d unsupported, read as 4 components (first: QGX %#x)", (int)e.vk, format);
    return wide;
  }
  if (!logged_unsupported.exchange(1))
    rt_log("vk_pipeline: vertex format %d (QGX %#x) unsupported", (int)e.vk, format);
  return VK_FORMAT_UNDEFINED;
}

void vk_pipe_vertex_input(const VkPipeState *s, const VkPipeVsInputs *in, int divisor_ext, VtxInput *v) {
  *v = VtxInput{};
  if (in->mesh_cs_vs) {
    // Seventeen four-float vectors packed in binding 0, 16 bytes each, make up the stride of 272.
    // The state's own attributes play no part here.
    for (u32 loc = 0; loc < 17; ++loc)
      v->a[v->n_attr++] = {VK_STRUCTURE_TYPE_VERTEX_INPUT_ATTRIBUTE_DESCRIPTION_2_EXT, nullptr, loc, 0,
                           VK_FORMAT_R32G32B32A32_SFLOAT, 16 * loc};
    v->b[v->n_bind++] = {VK_STRUCTURE_TYPE_VERTEX_INPUT_BINDING_DESCRIPTION_2_EXT, nullptr, 0, 272,
                         VK_VERTEX_INPUT_RATE_VERTEX, 1};
    return;
  }
  u32 used = 0;  // streams
  int zero = 0;  // some attribute reads the zero binding
  for (u32 loc = 0; loc < 32; ++loc) {
    // Each location the shader reads gets a description, even without console data, because Vulkan
    // requires one; attributes the shader does not read are dropped.
    if (!((in->mask >> loc) & 1)) continue;
    VkVertexInputAttributeDescription2EXT &a = v->a[v->n_attr++];
    a = {VK_STRUCTURE_TYPE_VERTEX_INPUT_ATTRIBUTE_DESCRIPTION_2_EXT, nullptr, loc, 0, VK_FORMAT_UNDEFINED, 0};
    // The state holds 16 attribute words, so locations 16 to 31 go to the zero binding.
    const u32 w = loc < 16 ? s->vattr[loc] : 0;
    const VkFormat f = (w & 0xFF) && !(w & VK_VATTR_OFF) ? vk_vertex_format(w & 0xFF, nullptr) : VK_FORMAT_UNDEFINED;
    if (f) {
      // For example, w = 0x10000C01 is format 1 at offset 12 in stream 2.
      const u32 stream = (w >> 27) & 15;
      a.binding = stream;
      a.format = f;
      a.offset = (w >> 8) & 0x7FFFF;
      used |= 1u << stream;
      continue;
    }
    a.binding = VK_PIPE_ZERO_BINDING;
    // The format's numeric type has to match the shader input's, so the type comes from the shader
    // and not from the state.
    a.format = in->type[loc] == 2 ? VK_FORMAT_R32_UINT : in->type[loc] == 1 ? VK_FORMAT_R32_SINT : VK_FORMAT_R32_SFLOAT;
    zero = 1;
  }
  for (u32 i = 0; i < 16; ++i) {
    // A stream shared by several attributes is described once, and streams that no attribute reads
    // get no binding.
    if (!((used >> i) & 1)) continue;
    const vs_st &st = s->vstream[i];
    // A stream divisor of 0 means per-vertex data and 1 a step per instance; both leave this at 1,
    // and only larger values need the extension.
    u32 divisor = 1;
    if (st.divisor > 1) {
      if (divisor_ext)
        divisor = st.divisor;
      else if (!logged_divisor.exchange(1))
        rt_log("vk_pipeline: instance divisor %u treated as 1 (no VK_EXT_vertex_attribute_divisor)", st.divisor);
    }
    v->b[v->n_bind++] = {VK_STRUCTURE_TYPE_VERTEX_INPUT_BINDING_DESCRIPTION_2_EXT, nullptr, i, st.stride,
                         st.divisor ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX, divisor};
  }
  // Stride 0 makes every vertex read the same zeros. With all 16 streams in use this is the 17th
  // binding, the last that b can hold.
  if (zero)
    v->b[v->n_bind++] = {VK_STRUCTURE_TYPE_VERTEX_INPUT_BINDING_DESCRIPTION_2_EXT, nullptr, VK_PIPE_ZERO_BINDING, 0,
                         VK_VERTEX_INPUT_RATE_VERTEX, 1};
}
