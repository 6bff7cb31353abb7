#include "PlainHttpServer.h"

#include "Socket.h"

#include <cerrno>
#include <climits>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace f2fpay::http {
namespace {

TIoWait ReadMore(int fd, std::string& in, TSteadyClock::time_point deadline) {
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            in.append(buffer, static_cast<std::size_t>(got));
            return TIoWait::Ok;
        }
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            return TIoWait::Closed;
        }
        if (const TIoWait waited = WaitForSocket(fd, POLLIN, deadline); waited != TIoWait::Ok) {
            return waited;
        }
    }
}

bool WriteAll(int fd, std::string_view data, TSteadyClock::time_point deadline) {
    while (!data.empty()) {
        const ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            data.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        if (WaitForSocket(fd, POLLOUT, deadline) != TIoWait::Ok) {
            return false;
        }
    }
    return true;
}

} // namespace

TPlainHttpServer::TPlainHttpServer(THttpLimits limits, THandler handler, TRefusalHandler on_refusal)
    : limits_(limits), handler_(std::move(handler)), on_refusal_(std::move(on_refusal)) {
    if (pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
}

TPlainHttpServer::~TPlainHttpServer() {
    for (int fd : {listen_fd_, wake_pipe_[0], wake_pipe_[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

int TPlainHttpServer::Bind(int port) {
    listen_fd_ = ListenOnLoopback(port);
    return listen_fd_ < 0 ? -1 : port;
}

void TPlainHttpServer::Run() {
    while (listen_fd_ >= 0 && !stopping_) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[1].revents != 0) {
            break;
        }
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10)); // until connections end
            }
            continue;
        }
        int yes = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        std::lock_guard lock(connections_mutex_);
        if (connections_.size() >= limits_.max_connections) {
            close(fd);
            continue;
        }
        connections_.insert(fd);
        try {
            std::thread([this, fd] { Serve(fd); }).detach();
        } catch (const std::system_error&) {
            connections_.erase(fd);
            close(fd);
        }
    }
    // Every connection ends before Run does: they use this server's state.
    std::unique_lock lock(connections_mutex_);
    for (int fd : connections_) {
        shutdown(fd, SHUT_RD);
    }
    connections_ended_.wait(lock, [this] { return connections_.empty(); });
}

void TPlainHttpServer::Stop() {
    stopping_ = true;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(wake_pipe_[1], &byte, 1);
    std::lock_guard lock(connections_mutex_);
    for (int fd : connections_) {
        // Ends every wait for a request's bytes; a handler's answer can still be written.
        shutdown(fd, SHUT_RD);
    }
}

void TPlainHttpServer::Serve(int fd) {
    const TReadMore read_more = [fd](std::string& in, TSteadyClock::time_point deadline) {
        return ReadMore(fd, in, deadline);
    };
    const TSendInterim send_interim = [this, fd](std::string_view answer) {
        WriteAll(fd, answer, TSteadyClock::now() + limits_.write_deadline);
    };
    std::string in;
    bool open = true;
    while (open && !stopping_) {
        httplib::Request req;
        const int status = ReadRequest(in, read_more, send_interim, limits_, req);
        if (status == kConnectionEnded) {
            break;
        }
        if (status != 0) {
            on_refusal_(status, req);
            WriteAll(fd, RefusalAnswer(status), TSteadyClock::now() + limits_.write_deadline);
            DrainBeforeClose(fd);
            break;
        }
        httplib::Response res;
        try {
            handler_(req, res);
            if (res.status == -1) {
                res.status = 200;
            }
        } catch (const std::exception&) {
            res = httplib::Response();
            res.status = 500;
            res.set_content("Internal Server Error\n", "text/plain");
        }
        const bool keep_alive =
            WantsKeepAlive(req) && !stopping_ && !ListsOption(res.get_header_value("Connection"), "close");
        open = WriteAll(fd, AnswerHead(res, res.body.size(), keep_alive) + res.body,
                        TSteadyClock::now() + limits_.write_deadline) &&
               keep_alive;
    }
    std::lock_guard lock(connections_mutex_);
    connections_.erase(fd);
    close(fd);
    connections_ended_.notify_all();
}

} // namespace f2fpay::http
