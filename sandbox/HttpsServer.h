// The sandbox's own HTTPS/1.1 server on 127.0.0.1: one thread per connection (up to a cap),
// every request read whole against a deadline before its handler runs (by the shared
// HttpReading), strict framing, and pipelined requests answered in order. Requests and answers
// are cpp-httplib's structures, so that handlers read like httplib handlers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <httplib.h>

#include "AcceptLoop.h"
#include "HttpReading.h"

namespace f2fpay::sandbox {

// The status a handler sets to answer nothing at all: the connection is closed at once, after
// the request was read (a fault for clients' tests).
inline constexpr int kNoAnswer = 0;

// Its limits are those of the shared request reading.
using THttpLimits = http::THttpLimits;

class THttpsServer {
public:
    using THandler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // Loads the certificate chain and key (PEM files); throws std::runtime_error.
    THttpsServer(const std::string& cert_file, const std::string& key_file, THttpLimits limits);
    ~THttpsServer();
    THttpsServer(const THttpsServer&) = delete;
    THttpsServer& operator=(const THttpsServer&) = delete;

    // Handlers for a method and a path pattern (a regular expression the whole path must match;
    // its groups land in req.matches). Register them all before Run.
    void Get(const std::string& pattern, THandler handler);
    void Post(const std::string& pattern, THandler handler);

    // Binds 127.0.0.1:port (0: a free one); the port bound, or -1.
    int Bind(int port);
    // Accepts and serves until Stop; returns when every connection has ended. False when it
    // could not listen.
    bool Run();
    // Thread-safe: stops accepting and ends every connection, at once when it waits for (or is
    // reading) a request, after its answer when a request is being answered.
    void Stop();
    // Connections accepted so far (thread-safe).
    std::uint64_t ConnectionsAccepted() const { return connections_.accepted(); }

private:
    struct TRoute {
        std::string method;
        std::regex pattern;
        THandler handler;
    };
    class TConnection;

    void Serve(int fd, std::string peer);
    // The handler's answer to a complete request, or 404/405.
    void Dispatch(httplib::Request& req, httplib::Response& res) const;

    const THttpLimits limits_;
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ctx_;
    std::vector<TRoute> routes_;
    http::TAcceptLoop connections_; // the sockets being served
};

} // namespace f2fpay::sandbox
