#include "AcceptLoop.h"

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include "Socket.h"

namespace f2fpay::http {

TAcceptLoop::TAcceptLoop(int stop_how) : stop_how_(stop_how) {
    if (pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
}

TAcceptLoop::~TAcceptLoop() {
    for (int fd : {listen_fd_, wake_pipe_[0], wake_pipe_[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

int TAcceptLoop::Bind(int port) {
    listen_fd_ = ListenOnLoopback(port);
    return listen_fd_ < 0 ? -1 : port;
}

bool TAcceptLoop::Run(std::size_t max_connections, const TServe& serve) {
    bool listening = listen_fd_ >= 0;
    while (listening && !stopping_) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            listening = errno == EINTR;
            continue;
        }
        if (fds[1].revents != 0) {
            break;
        }
        sockaddr_storage peer{};
        socklen_t peer_length = sizeof peer;
        const int fd =
            accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10)); // until connections end
            }
            continue; // EAGAIN, EINTR, ECONNABORTED and the like: the next one
        }
        int yes = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        std::lock_guard lock(mutex_);
        if (connections_.size() >= max_connections) {
            close(fd);
            continue;
        }
        connections_.insert(fd);
        ++accepted_;
        try {
            std::thread([serve, fd, peer] { serve(fd, peer); }).detach();
        } catch (const std::system_error&) {
            connections_.erase(fd);
            close(fd);
        }
    }
    // Every connection ends before Run does: they use the server's state.
    std::unique_lock lock(mutex_);
    ShutIdle();
    ended_.wait(lock, [this] { return connections_.empty(); });
    return listening;
}

void TAcceptLoop::Stop() {
    stopping_ = true;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(wake_pipe_[1], &byte, 1);
    std::lock_guard lock(mutex_);
    ShutIdle(); // wakes each idle connection's wait
}

void TAcceptLoop::ShutIdle() {
    for (int fd : connections_) {
        if (answering_.count(fd) == 0) {
            shutdown(fd, stop_how_);
        }
    }
}

TAcceptLoop::TAnswering::TAnswering(TAcceptLoop& loop, int fd) : loop_(loop), fd_(fd) {
    std::lock_guard lock(loop_.mutex_);
    loop_.answering_.insert(fd_);
}

TAcceptLoop::TAnswering::~TAnswering() {
    std::lock_guard lock(loop_.mutex_);
    loop_.answering_.erase(fd_);
}

void TAcceptLoop::Ended(int fd) {
    std::lock_guard lock(mutex_);
    connections_.erase(fd);
    close(fd);
    ended_.notify_all();
}

} // namespace f2fpay::http
