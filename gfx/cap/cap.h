// Capture and replay of the graphics stream.
#pragma once

// The --replay mode: its exit code.
int cap_replay_main(int argc, char **argv);
