/*
 * Passes the process arguments to rt_main and returns its result.
 */
#include "core/boot/rt_entry.h"

int main(int argc, char **argv) { return rt_main(argc, argv); }
