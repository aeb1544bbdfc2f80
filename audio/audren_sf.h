// The audio service objects the game reaches through vz::audio::CreateAudioRendererManager.
#pragma once

#include "cpu/cpu.h"

// The override of the SDK's manager constructor: the shared manager object's address at x8.
void audren_create_manager(Cpu *c);
