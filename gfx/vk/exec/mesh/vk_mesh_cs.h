// Task/mesh draws as compute passes: installs the pipeline registry's switch.
#pragma once

// Points vk_pipe_hooks.mesh_cs_on at the decision of this folder.
void vk_mesh_cs_install(void);
