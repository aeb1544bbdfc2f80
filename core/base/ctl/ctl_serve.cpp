// The "ctl" thread: serves the command socket's clients one after the other, each line carried
// out as it arrives.
#include <cstdio>
#include <cstring>

#include "core/base/cfg.h"
#include "core/base/ctl/ctl.h"
#include "core/base/ctl/ctl_int.h"
#include "core/base/host.h"
#include "platform/plat_ctl.h"
#include "platform/plat_thread.h"

namespace {

void run_line(const char *line, void *) { ctl_run(line); }

void serve_main(void *arg) { ctl_serve((PlatCtl *)arg); }

}  // namespace

// "/tmp/kzv" gives "kzv"; "/tmp/" gives an empty name and 0. snprintf returns the full length, so
// a result of cap or more means that the name was cut.
int ctl_socket_name(const char *value, char *out, size_t cap) {
  const char *name = value;
  for (const char *p = value; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  const int n = snprintf(out, cap, "%s", name);
  return n > 0 && (size_t)n < cap;
}

void ctl_serve_conn(int conn, CtlLineFn fn, void *ctx) {
  // The splitter's state belongs to one connection, so a client's unfinished line cannot run into
  // the next client's first.
  CtlLines lines;
  ctl_lines_reset(&lines);
  char buf[511];
  for (;;) {
    const long r = plat_ctl_read(conn, buf, sizeof buf);
    // End of stream and a read error end the loop alike; a kept last line still runs before the
    // hang-up.
    if (r <= 0) break;
    ctl_lines_feed(&lines, buf, (size_t)r, fn, ctx);
  }
  ctl_lines_end(&lines, fn, ctx);
  plat_ctl_hangup(conn);
}

void ctl_serve(PlatCtl *c) {
  for (;;) {
    u32 uid = 0;
    const int conn = plat_ctl_accept(c, &uid);
    if (conn == -2) {
      rt_log("ctl: refused a client of user %u", (unsigned)uid);
      // A refused user costs only that connection; other negative results end the loop and with it
      // the thread.
      continue;
    }
    if (conn < 0) break;
    // Returns only when this client is gone, so the next one waits until then.
    ctl_serve_conn(conn, run_line, nullptr);
  }
  rt_log("ctl: the socket stopped taking clients; no more commands");
}

void ctl_init(void) {
  const char *v = cfg_get("KZV_CTL");
  if (!v || !*v) return;
  char name[300], path[512], err[512];
  if (!ctl_socket_name(v, name, sizeof name)) {
    rt_log("ctl: cannot make %s (the name is empty or too long)", v);
    return;
  }
  PlatCtl *c = plat_ctl_listen(name, path, sizeof path, err, sizeof err);
  if (!c) {
    rt_log("ctl: cannot make %s (%s)", name, err);
    return;
  }
  PlatThread *t = plat_thread_new(serve_main, c, "ctl");
  if (!t) {
    // Until the thread exists the endpoint belongs to this function, which must close it;
    // afterwards serve_main uses it.
    plat_ctl_close(c);
    rt_log("ctl: cannot start its thread");
    return;
  }
  plat_thread_detach(t);
  rt_log("ctl: reading commands from %s", path);
}
