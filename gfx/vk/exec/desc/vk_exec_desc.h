// What start-up needs of the replay's image views: the texture code's image destruction forgets
// their cached views, and destroy notes of what a descriptor may show move vk_destroy_gen.
#pragma once

// Puts vk_exec_image_gone and the destroy note into vk_hooks.
void vk_exec_desc_install(void);
