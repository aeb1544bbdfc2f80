// Host error numbers of the socket calls to their portable reasons, per thread.
#include <cerrno>

#include "platform/posix/net/posix_net_int.h"

namespace {

// Success does not reset this, so it means something only right after a call that reported
// failure.
thread_local PlatNetErr last_error = PLAT_NET_OK;

// One row of the table that posix_net_err_of searches.
struct ErrRow {
  int host;
  PlatNetErr err;
};

// Every error number that socket, bind, setsockopt, getsockname, recvfrom, sendto, shutdown,
// close and poll document on this system.
constexpr ErrRow kErrs[] = {
    {EINTR, PLAT_NET_EINTR},
    {EBADF, PLAT_NET_EBADF},
    {EAGAIN, PLAT_NET_EAGAIN},
    {EWOULDBLOCK, PLAT_NET_EAGAIN},
    {EINPROGRESS, PLAT_NET_EAGAIN},
    {EACCES, PLAT_NET_EACCES},
    {EPERM, PLAT_NET_EACCES},
    {EINVAL, PLAT_NET_EINVAL},
    {EDOM, PLAT_NET_EINVAL},
    {EMFILE, PLAT_NET_EMFILE},
    {ENFILE, PLAT_NET_EMFILE},
    {ENOTSOCK, PLAT_NET_ENOTSOCK},
    {EMSGSIZE, PLAT_NET_EMSGSIZE},
    {ENOPROTOOPT, PLAT_NET_ENOPROTOOPT},
    {EAFNOSUPPORT, PLAT_NET_EAFNOSUPPORT},
    {EPROTONOSUPPORT, PLAT_NET_EPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, PLAT_NET_EPROTONOSUPPORT},
    {EPROTOTYPE, PLAT_NET_EPROTONOSUPPORT},
    {EOPNOTSUPP, PLAT_NET_EPROTONOSUPPORT},
    {EADDRINUSE, PLAT_NET_EADDRINUSE},
    {EADDRNOTAVAIL, PLAT_NET_EADDRNOTAVAIL},
    {ENETDOWN, PLAT_NET_ENETDOWN},
    {ENETUNREACH, PLAT_NET_ENETUNREACH},
    {EHOSTUNREACH, PLAT_NET_EHOSTUNREACH},
    {EHOSTDOWN, PLAT_NET_EHOSTUNREACH},
    {ECONNREFUSED, PLAT_NET_ECONNREFUSED},
    {ECONNRESET, PLAT_NET_ECONNRESET},
    {ENOTCONN, PLAT_NET_ENOTCONN},
    {EDESTADDRREQ, PLAT_NET_ENOTCONN},
    {ENOBUFS, PLAT_NET_ENOBUFS},
    {ENOMEM, PLAT_NET_ENOBUFS},
    {ETIMEDOUT, PLAT_NET_ETIMEDOUT},
    {EFAULT, PLAT_NET_EFAULT},
    {EPIPE, PLAT_NET_EPIPE},
};

}  // namespace

// The first matching row wins. EAGAIN and EWOULDBLOCK may be the same number, which a table allows
// where switch cases would clash; both rows give the same reason. ENOMEM, for example, becomes
// PLAT_NET_ENOBUFS, and a number without a row becomes PLAT_NET_EOTHER.
PlatNetErr posix_net_err_of(int host_errno) {
  for (const ErrRow &r : kErrs)
    if (r.host == host_errno) return r.err;
  return PLAT_NET_EOTHER;
}

// Call it straight after the failing call, before anything else can change errno. The fixed -1
// lets callers record and return in one statement.
int posix_net_fail(void) {
  last_error = posix_net_err_of(errno);
  return -1;
}

PlatNetErr plat_net_error(void) { return last_error; }
