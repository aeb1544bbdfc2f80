// Test hooks of the mixer's voice path.
#pragma once

// Nonzero: every output sample of a voice is read through the walk, one step at a time, as the
// reference that the runs read straight from a buffer must match sample for sample.
extern int audio_mixer_walk_only;
