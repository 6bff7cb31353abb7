#include "HttpsServer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "Socket.h"

namespace f2fpay::sandbox {

namespace {

using http::TIoWait;
using http::TSteadyClock;

std::string PeerAddress(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
    }
    return text;
}

} // namespace

// One TLS connection on a non-blocking socket: every wait is bounded by a deadline.
class THttpsServer::TConnection {
public:
    TConnection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

    TIoWait Handshake(TSteadyClock::time_point deadline) {
        return Retry(deadline, [this] { return SSL_accept(ssl_); });
    }
    // Appends what arrives next to in.
    TIoWait ReadMore(std::string& in, TSteadyClock::time_point deadline) {
        char buffer[16 * 1024];
        int read = 0;
        const TIoWait io = Retry(deadline, [&] { return read = SSL_read(ssl_, buffer, sizeof buffer); });
        if (io == TIoWait::Ok) {
            in.append(buffer, static_cast<std::size_t>(read));
        }
        return io;
    }
    // Writes data and returns how many bytes went out.
    std::size_t Write(std::string_view data, TSteadyClock::time_point deadline) {
        std::size_t written = 0;
        while (written < data.size()) {
            const int length = static_cast<int>(std::min<std::size_t>(data.size() - written, INT_MAX));
            int sent = 0;
            if (Retry(deadline, [&] { return sent = SSL_write(ssl_, data.data() + written, length); }) != TIoWait::Ok) {
                break;
            }
            written += static_cast<std::size_t>(sent);
        }
        return written;
    }
    // Says goodbye (close_notify), then reads and drops what the client still sends for a
    // moment, so that the answer is not lost to a reset.
    void Linger() {
        SSL_shutdown(ssl_);
        http::DrainBeforeClose(fd_);
    }

private:
    template <class Operation> TIoWait Retry(TSteadyClock::time_point deadline, Operation operation) {
        for (;;) {
            ERR_clear_error();
            const int result = operation();
            if (result > 0) {
                return TIoWait::Ok;
            }
            short events = 0;
            const int error = SSL_get_error(ssl_, result);
            if (error == SSL_ERROR_WANT_READ) {
                events = POLLIN;
            } else if (error == SSL_ERROR_WANT_WRITE) {
                events = POLLOUT;
            } else {
                return TIoWait::Closed;
            }
            if (const TIoWait waited = Wait(events, deadline); waited != TIoWait::Ok) {
                return waited;
            }
        }
    }
    TIoWait Wait(short events, TSteadyClock::time_point deadline) const {
        return http::WaitForSocket(fd_, events, deadline);
    }

    int fd_;
    SSL* ssl_;
};

THttpsServer::THttpsServer(const std::string& cert_file, const std::string& key_file, THttpLimits limits)
    : limits_(limits), ctx_(SSL_CTX_new(TLS_server_method()), SSL_CTX_free), connections_(SHUT_RDWR) {
    if (!ctx_ || SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate_chain_file(ctx_.get(), cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_.get(), key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx_.get()) != 1) {
        throw std::runtime_error("cannot load the server certificate " + cert_file);
    }
    SSL_CTX_set_options(ctx_.get(), SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_mode(ctx_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Whatever the socket holds is read at once, not one TLS record header and body at a time
    // (a request's head and body come as two records: one read instead of four).
    SSL_CTX_set_read_ahead(ctx_.get(), 1);
}

THttpsServer::~THttpsServer() = default;

void THttpsServer::Get(const std::string& pattern, THandler handler) {
    routes_.push_back({"GET", std::regex(pattern), std::move(handler)});
}

void THttpsServer::Post(const std::string& pattern, THandler handler) {
    routes_.push_back({"POST", std::regex(pattern), std::move(handler)});
}

int THttpsServer::Bind(int port) {
    return connections_.Bind(port);
}

bool THttpsServer::Run() {
    return connections_.Run(limits_.max_connections,
                            [this](int fd, const sockaddr_storage& peer) { Serve(fd, PeerAddress(peer)); });
}

void THttpsServer::Stop() {
    connections_.Stop();
}

void THttpsServer::Dispatch(httplib::Request& req, httplib::Response& res) const {
    bool path_known = false;
    for (const TRoute& route : routes_) {
        if (!std::regex_match(req.path, req.matches, route.pattern)) {
            continue;
        }
        path_known = true;
        if (route.method != req.method) {
            continue;
        }
        http::RunHandler(route.handler, req, res);
        return;
    }
    res.status = path_known ? 405 : 404;
    res.set_content(path_known ? "Method Not Allowed\n" : "Not Found\n", "text/plain");
}

void THttpsServer::Serve(int fd, std::string peer) {
    std::unique_ptr<SSL, void (*)(SSL*)> ssl(SSL_new(ctx_.get()), SSL_free);
    TConnection connection(fd, ssl.get());
    // An answer that ends the connection: written, then a lingering close.
    auto refuse = [&](int status) {
        connection.Write(http::RefusalAnswer(status), TSteadyClock::now() + limits_.write_deadline);
        connection.Linger();
    };
    const http::TReadMore read_more = [&connection](std::string& in, TSteadyClock::time_point deadline) {
        return connection.ReadMore(in, deadline);
    };
    const http::TSendInterim send_interim = [&](std::string_view answer) {
        connection.Write(answer, TSteadyClock::now() + limits_.write_deadline);
    };

    bool cut_short = false;
    bool open = ssl && SSL_set_fd(ssl.get(), fd) == 1 &&
                connection.Handshake(TSteadyClock::now() + limits_.handshake_deadline) == TIoWait::Ok;
    std::string in; // received, not yet taken by a request
    while (open && !connections_.stopping()) {
        httplib::Request req;
        req.remote_addr = peer;
        if (const int status = http::ReadRequest(in, read_more, send_interim, limits_, req)) {
            if (status != http::kConnectionEnded) {
                refuse(status);
            }
            break;
        }
        bool keep_alive = http::WantsKeepAlive(req);
        // From here the request is in flight: a stop lets it be answered.
        const http::TAcceptLoop::TAnswering answering(connections_, fd);
        httplib::Response res;
        Dispatch(req, res);
        if (res.status == kNoAnswer) {
            cut_short = true;
            break;
        }
        keep_alive = keep_alive && !http::ListsOption(res.get_header_value("Connection"), "close");

        const std::size_t body_length = res.content_provider_ ? res.content_length_ : res.body.size();
        std::string head = http::AnswerHead(res, body_length, keep_alive);
        const auto write_deadline = TSteadyClock::now() + limits_.write_deadline;
        if (!res.content_provider_) {
            head += res.body;
            open = connection.Write(head, write_deadline) == head.size() && keep_alive;
            continue;
        }
        // A provider may send less than it announced (a fault for clients' tests): the
        // connection then ends at once.
        std::size_t sent = connection.Write(head, write_deadline) == head.size() ? 0 : body_length + 1;
        if (sent == 0) {
            httplib::DataSink sink;
            sink.write = [&](const char* data, std::size_t size) {
                const std::size_t written = connection.Write(std::string_view(data, size), write_deadline);
                sent += written;
                return written == size;
            };
            sink.is_writable = [] { return true; };
            sink.done = [] {};
            res.content_provider_(0, body_length, sink);
        }
        cut_short = sent != body_length;
        open = !cut_short && keep_alive;
    }
    if (!cut_short) {
        SSL_shutdown(ssl.get()); // close_notify, without waiting for the client's
    }
    connections_.Ended(fd);
}

} // namespace f2fpay::sandbox
