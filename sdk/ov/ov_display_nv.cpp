// The console graphics driver's set-up calls: the game hands over its allocators and the driver's
// work memory before it draws. The host driver needs neither; they are recorded so that the
// self-test can see the game's set-up arrived intact.
#include "core/base/host.h"
#include "cpu/hostfn.h"
#include "platform/plat_thread.h"
#include "platform/plat_tsa.h"
#include "sdk/ov/ov_display.h"
#include "sdk/ov/ov_rows.h"

namespace {

PlatMutex lock;
OvNvState nv GUARDED_BY(lock);

OvNvAllocator allocator_args(Cpu *c) { return {arg_x(c, 0), arg_x(c, 1), arg_x(c, 2), arg_x(c, 3)}; }

// nv::SetGraphicsAllocator(alloc, free, realloc, user)
void set_graphics_allocator(Cpu *c) {
  OvNvAllocator a = allocator_args(c);
  plat_mutex_lock(&lock);
  nv.graphics = a;
  plat_mutex_unlock(&lock);
}

// nv::SetGraphicsDevtoolsAllocator(alloc, free, realloc, user)
void set_devtools_allocator(Cpu *c) {
  OvNvAllocator a = allocator_args(c);
  plat_mutex_lock(&lock);
  nv.devtools = a;
  plat_mutex_unlock(&lock);
}

// nv::InitializeGraphics(memory, size): no memory at all, or a block with a size.
void initialize_graphics(Cpu *c) {
  u64 memory = arg_x(c, 0), size = arg_x(c, 1);
  if ((memory == 0) != (size == 0))
    rt_fatal("nv::InitializeGraphics: work memory %#llx with size %#llx", (unsigned long long)memory,
             (unsigned long long)size);
  plat_mutex_lock(&lock);
  nv.memory = memory;
  nv.memory_size = size;
  nv.initialized = 1;
  plat_mutex_unlock(&lock);
  rt_log("nv: graphics work memory %#llx+%#llx recorded", (unsigned long long)memory, (unsigned long long)size);
}

// nv::InitCheck(): the SDK's assertion that the driver was set up.
void init_check(Cpu *) {
  plat_mutex_lock_shared(&lock);
  int ok = nv.initialized;
  plat_mutex_unlock_shared(&lock);
  if (!ok) rt_fatal("nv::InitCheck before nv::InitializeGraphics");
}

}  // namespace

OvNvState ov_nv_state(void) {
  plat_mutex_lock_shared(&lock);
  OvNvState s = nv;
  plat_mutex_unlock_shared(&lock);
  return s;
}

HOST_OVERRIDE(ov_sym::nv_SetGraphicsAllocator, set_graphics_allocator);
HOST_OVERRIDE(ov_sym::nv_SetGraphicsDevtoolsAllocator, set_devtools_allocator);
HOST_OVERRIDE(ov_sym::nv_InitializeGraphics, initialize_graphics);
HOST_OVERRIDE(ov_sym::nv_InitCheck, init_check);
