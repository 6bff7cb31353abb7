// A plain-HTTP/1.1 server on 127.0.0.1 for local tools (the notification listener): one thread
// per connection up to a cap, every request read whole against its limits and a deadline
// before the handler runs, so that idle, slow or oversized requests cannot hold every worker.
#pragma once

#include <functional>
#include <string>

#include "AcceptLoop.h"
#include "HttpReading.h"

namespace f2fpay::http {

class TPlainHttpServer {
public:
    using THandler = std::function<void(const httplib::Request&, httplib::Response&)>;
    // Told of every request refused before its handler ran: the status sent, and what was read
    // of the request (its head, when that much was read).
    using TRefusalHandler = std::function<void(int status, const httplib::Request& partial)>;

    TPlainHttpServer(THttpLimits limits, THandler handler, TRefusalHandler on_refusal);
    TPlainHttpServer(const TPlainHttpServer&) = delete;
    TPlainHttpServer& operator=(const TPlainHttpServer&) = delete;

    // Binds 127.0.0.1:port (0: a free one) without sharing it (no SO_REUSEPORT): the port
    // bound, or -1 with errno set.
    int Bind(int port);
    // Accepts and serves until Stop; returns when every connection has ended.
    void Run();
    // Thread-safe: stops accepting and ends every connection, except that a request whose
    // handler is running is finished and answered first.
    void Stop();

private:
    void Serve(int fd);

    const THttpLimits limits_;
    THandler handler_;
    TRefusalHandler on_refusal_;
    TAcceptLoop connections_;
};

} // namespace f2fpay::http
