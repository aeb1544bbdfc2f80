// The store of precomputed BC7 textures.
#pragma once

// The --texpre mode: encodes the store; its exit code.
int vk_texpre_encode(void);
