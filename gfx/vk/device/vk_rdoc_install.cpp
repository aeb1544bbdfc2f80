// The capture-tool hook's entries in the back end's hook record.
#include "gfx/vk/device/vk_rdoc_install.h"

#include "core/diag/rdoc.h"
#include "gfx/vk/device/vk_hooks.h"

void vk_rdoc_install(void) {
  vk_hooks.rdoc_init = rdoc_init;
  vk_hooks.rdoc_active = rdoc_active;
  vk_hooks.rdoc_after_present = rdoc_after_present;
}
