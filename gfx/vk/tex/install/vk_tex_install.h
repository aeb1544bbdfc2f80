// Puts the texture code's entry points into the Vulkan back end's hook record.
#pragma once

void vk_tex_install(void);
