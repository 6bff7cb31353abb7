// Socket steps shared by the HTTP servers on 127.0.0.1: a bounded wait, the lingering close
// after a refusal, and a listening socket that is not shared with another process.
#pragma once

#include "HttpReading.h"

namespace f2fpay::http {

// Waits for events (POLLIN, POLLOUT) on a non-blocking socket until deadline: Ok when ready (or
// hung up: the next operation tells), Closed on an error.
TIoWait WaitForSocket(int fd, short events, TSteadyClock::time_point deadline);

// After an answer that ends the connection, what the client still sends is read and dropped
// for a moment (2 s, 4 MiB at most), so that closing with unread data does not reset the
// connection before the client has read the answer. Shuts the writing side first.
void DrainBeforeClose(int fd);

// A non-blocking listening socket on 127.0.0.1:port (0: a free one) with SO_REUSEADDR only:
// SO_REUSEPORT would let a second server share the port. Returns the socket and sets port to
// the one bound, or returns -1 with errno set.
int ListenOnLoopback(int& port);

} // namespace f2fpay::http
