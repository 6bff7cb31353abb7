// The connections of an HTTP server on 127.0.0.1: a listening socket, a thread of its own for
// each accepted connection up to a cap, and a stop that ends the accepting and every
// connection's waits. Shared by the sandbox's HTTPS server and the plain-HTTP one.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

namespace f2fpay::http {

class TAcceptLoop {
public:
    // Serves one connection on its thread; it must end with Ended(fd).
    using TServe = std::function<void(int fd, const sockaddr_storage& peer)>;

    // stop_how: what Stop shuts on every connection (SHUT_RDWR cuts it short; SHUT_RD ends its
    // waits for requests and leaves an answer being written to be written).
    explicit TAcceptLoop(int stop_how);
    ~TAcceptLoop();
    TAcceptLoop(const TAcceptLoop&) = delete;
    TAcceptLoop& operator=(const TAcceptLoop&) = delete;

    // Binds 127.0.0.1:port (0: a free one) without sharing it: the port, or -1 with errno set.
    int Bind(int port);
    // Accepts until Stop, serving at most max_connections at once (one more is closed at once);
    // returns when every connection has ended. False when it could not listen.
    bool Run(std::size_t max_connections, const TServe& serve);
    // Thread-safe: stops accepting and shuts every connection as the constructor was told.
    void Stop();
    // A connection's last step: closes fd.
    void Ended(int fd);

    // While one lives, fd's request is being answered: a stop leaves the connection alone until
    // the answer is written (its loop then sees stopping() and ends).
    class TAnswering {
    public:
        TAnswering(TAcceptLoop& loop, int fd);
        ~TAnswering();
        TAnswering(const TAnswering&) = delete;
        TAnswering& operator=(const TAnswering&) = delete;

    private:
        TAcceptLoop& loop_;
        int fd_;
    };

    bool stopping() const { return stopping_; }
    std::uint64_t accepted() const { return accepted_.load(); }

private:
    const int stop_how_;
    int listen_fd_ = -1;
    int wake_pipe_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable ended_;
    std::set<int> connections_; // the sockets being served
    std::set<int> answering_;   // those of them whose request is being answered
    // Shuts every connection but those being answered, as the constructor was told; under mutex_.
    void ShutIdle();
    std::atomic<std::uint64_t> accepted_{0};
};

} // namespace f2fpay::http
