// The Vulkan memory components: installs their entry points into the device's hook record and the
// front end's pool-flush notice. Called once at program start (and by tests after a hook reset).
#pragma once

void vk_mem_install(void);
