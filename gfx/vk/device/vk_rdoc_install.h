// The capture-tool hook's entries in the back end's hook record.
#pragma once

// Points vk_hooks' rdoc entries at the hook (core/diag/rdoc.h).
void vk_rdoc_install(void);
