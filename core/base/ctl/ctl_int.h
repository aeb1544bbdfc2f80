// Internals of the command channel: the line splitter and the socket server loop.
#pragma once

#include <cstddef>

#include "platform/plat_types.h"

struct PlatCtl;

// Cuts a byte stream into command lines. A line and its feed are at most 511 bytes; a longer one
// is dropped whole (its first 511 bytes and the rest up to its line feed).
struct CtlLines {
  char buf[512];
  size_t n;
  bool skipping;  // inside the rest of a line that was too long
};
using CtlLineFn = void (*)(const char *line, void *ctx);

void ctl_lines_reset(CtlLines *l);
// Adds bytes; every line completed by a line feed goes to fn in order (without the feed).
void ctl_lines_feed(CtlLines *l, const char *data, size_t n, CtlLineFn fn, void *ctx);
// The client is gone: a kept remainder goes to fn as the last line.
void ctl_lines_end(CtlLines *l, CtlLineFn fn, void *ctx);

// The socket's name: the text after the last '/' or '\\' of value (the whole value without one).
// 0 when that is empty or does not fit.
int ctl_socket_name(const char *value, char *out, size_t cap);
// Serves clients one after the other until the endpoint fails or is shut; each line goes to
// ctl_run.
void ctl_serve(PlatCtl *c);
// Serves one connection until its end: its lines go to fn.
void ctl_serve_conn(int conn, CtlLineFn fn, void *ctx);
