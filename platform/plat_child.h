// Child processes whose standard output we read: the outside tools the launcher runs.
#pragma once

#include "platform/plat_types.h"

struct PlatChild;

// Starts argv[0] (a path, not searched for) with the arguments argv (null-ended) and the
// environment envp (null-ended; null: this process's own), in a process group of its own, its
// standard input from the null device and its standard output a pipe this process reads. Null
// when it cannot be started; err (when given) then holds the reason.
PlatChild *plat_child_start(const char *const *argv, const char *const *envp, char *err, size_t cap);
// Reads at most n bytes of the child's output: the count read, 0 when none is ready yet, -1 once
// the output has ended (every writer of the pipe, grandchildren included, has closed it).
long plat_child_read(PlatChild *c, void *buf, size_t n);
// Waits for the child to end: its exit code, or -1 when it was ended by a signal or cannot be
// waited for.
int plat_child_wait(PlatChild *c);
// Ends the child's whole process group by force (the tools' own children too); safe to call from
// another thread while one reads or waits, and after the child has ended.
void plat_child_kill(PlatChild *c);
// Closes the pipe and frees the record; a child not yet waited for is waited for first.
void plat_child_free(PlatChild *c);
