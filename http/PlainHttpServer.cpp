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
    : limits_(limits), handler_(std::move(handler)), on_refusal_(std::move(on_refusal)), connections_(SHUT_RD) {}

int TPlainHttpServer::Bind(int port) {
    return connections_.Bind(port);
}

void TPlainHttpServer::Run() {
    connections_.Run(limits_.max_connections, [this](int fd, const sockaddr_storage&) { Serve(fd); });
}

void TPlainHttpServer::Stop() {
    connections_.Stop();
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
    while (open && !connections_.stopping()) {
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
        RunHandler(handler_, req, res);
        const bool keep_alive = WantsKeepAlive(req) && !connections_.stopping() &&
                                !ListsOption(res.get_header_value("Connection"), "close");
        open = WriteAll(fd, AnswerHead(res, res.body.size(), keep_alive) + res.body,
                        TSteadyClock::now() + limits_.write_deadline) &&
               keep_alive;
    }
    connections_.Ended(fd);
}

} // namespace f2fpay::http
