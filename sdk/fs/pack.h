// Game packages.
#pragma once

// The --unpack mode: its exit code.
int pack_unpack_main(int argc, char **argv);
