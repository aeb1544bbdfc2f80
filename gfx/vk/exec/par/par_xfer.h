// The transfer side's planning entries the chunked replay calls.
#pragma once

#include "gfx/vk/exec/xfer/vk_exec_xfer.h"
