// The scissor clipped to the open pass; the empty rectangle means nothing to draw or clear.
#include <algorithm>

#include "gfx/vk/exec/vk_exec.h"

VkRect2D vk_exec_scissor(const VkExec *ex) {
  if (!ex->has_scissor) return {{0, 0}, {ex->pass_w, ex->pass_h}};
  const p_scissor &s = ex->scissor;
  const i64 x0 = std::max<i64>(s.x, 0), y0 = std::max<i64>(s.y, 0);
  const i64 x1 = std::min<i64>((i64)s.x + s.w, ex->pass_w), y1 = std::min<i64>((i64)s.y + s.h, ex->pass_h);
  if (x0 >= x1 || y0 >= y1) return {{0, 0}, {0, 0}};
  return {{(i32)x0, (i32)y0}, {(u32)(x1 - x0), (u32)(y1 - y0)}};
}
