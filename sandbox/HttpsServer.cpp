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

#include "FormCodec.h"
#include "TextHelpers.h"

namespace f2fpay::sandbox {

namespace {

using TSteadyClock = std::chrono::steady_clock;

// After an answer that ends the connection, what the client still sends is read and dropped
// for a moment, so that closing with unread data does not reset the connection before the
// client has read the answer.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;

const char* Reason(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 303:
        return "See Other";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 417:
        return "Expectation Failed";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Unknown";
    }
}

bool IsTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// Visible characters, spaces and tabs only (no CR, LF, NUL or other controls).
bool IsFieldText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 ? byte != 0x7f : c == '\t';
    });
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// True when the comma-separated header value lists option ("close", "keep-alive").
bool ListsOption(const std::string& value, std::string_view option) {
    std::string_view rest = value;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        if (EqualsIgnoringCase(Trim(rest.substr(0, comma), kHeaderSpaces), option)) {
            return true;
        }
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return false;
}

// The request line and header fields into req; 0, or the status that refuses them.
int ParseHead(std::string_view head, const THttpLimits& limits, httplib::Request& req) {
    const auto line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    const auto first_space = line.find(' ');
    const auto second_space = line.find(' ', first_space + 1);
    if (first_space == std::string_view::npos || second_space == std::string_view::npos ||
        line.find(' ', second_space + 1) != std::string_view::npos) {
        return 400;
    }
    const std::string_view method = line.substr(0, first_space);
    const std::string_view target = line.substr(first_space + 1, second_space - first_space - 1);
    const std::string_view version = line.substr(second_space + 1);
    if (!IsToken(method) || target.empty() || target.front() != '/' || !IsFieldText(target) ||
        target.find_first_of(" \t") != std::string_view::npos) {
        return 400;
    }
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        return version.rfind("HTTP/", 0) == 0 ? 505 : 400;
    }
    req.method = method;
    req.target = target;
    req.version = version;
    const auto mark = target.find('?');
    req.path = target.substr(0, mark);
    if (mark != std::string_view::npos) {
        if (const std::optional<TFormFields> params = ParseForm(target.substr(mark + 1))) {
            for (const auto& [name, value] : *params) {
                req.params.emplace(name, value);
            }
        }
    }

    std::string_view fields = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
    std::size_t count = 0;
    while (!fields.empty()) {
        const auto end = fields.find("\r\n");
        const std::string_view field = fields.substr(0, end);
        fields = end == std::string_view::npos ? std::string_view{} : fields.substr(end + 2);
        const auto colon = field.find(':');
        // No white space before the colon, no folded lines (RFC 9112 5.1, 5.2).
        if (colon == std::string_view::npos || !IsToken(field.substr(0, colon)) ||
            !IsFieldText(field.substr(colon + 1))) {
            return 400;
        }
        if (++count > limits.max_headers) {
            return 431;
        }
        req.headers.emplace(std::string(field.substr(0, colon)),
                            std::string(Trim(field.substr(colon + 1), kHeaderSpaces)));
    }
    return 0;
}

// How long the body is: 0 and the length, or the status that refuses the framing. Only one
// Content-Length of digits is taken; anything else could be read differently by a proxy
// in front and smuggle a second request.
std::pair<int, std::size_t> BodyLength(const httplib::Request& req, const THttpLimits& limits) {
    if (req.has_header("Transfer-Encoding")) {
        return {501, 0};
    }
    const std::size_t count = req.get_header_value_count("Content-Length");
    if (count == 0) {
        return {0, 0};
    }
    const std::string value = req.get_header_value("Content-Length");
    if (count > 1 || value.empty() ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return {400, 0};
    }
    if (value.size() > 12) {
        return {413, 0};
    }
    const std::size_t length = std::stoull(value);
    return {length > limits.max_body_bytes ? 413 : 0, length};
}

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
    enum class TIoWait { Ok, Closed, TimedOut };

    TConnection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

    TIoWait Handshake(TSteadyClock::time_point deadline) {
        return Retry(deadline, [this] { return SSL_accept(ssl_); });
    }
    // Appends what arrives next to in.
    TIoWait ReadMore(TSteadyClock::time_point deadline) {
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
        shutdown(fd_, SHUT_WR);
        const auto deadline = TSteadyClock::now() + kLingerTime;
        std::size_t dropped = 0;
        char buffer[16 * 1024];
        while (dropped < kLingerBytes && Wait(POLLIN, deadline) == TIoWait::Ok) {
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                break;
            }
            dropped += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    }

    std::string in; // received, not yet taken by a request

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
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TSteadyClock::now()).count();
            if (left <= 0) {
                return TIoWait::TimedOut;
            }
            pollfd poll_fd{fd_, events, 0};
            const int ready = poll(&poll_fd, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0 || (poll_fd.revents & (POLLERR | POLLNVAL)) != 0) {
                return TIoWait::Closed;
            }
            if (ready > 0) {
                return TIoWait::Ok; // readable, writable or hung up: the next operation tells
            }
        }
    }

    int fd_;
    SSL* ssl_;
};

THttpsServer::THttpsServer(const std::string& cert_file, const std::string& key_file, THttpLimits limits)
    : limits_(limits), ctx_(SSL_CTX_new(TLS_server_method()), SSL_CTX_free) {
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
    if (pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
}

THttpsServer::~THttpsServer() {
    for (int fd : {listen_fd_, wake_pipe_[0], wake_pipe_[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void THttpsServer::Get(const std::string& pattern, THandler handler) {
    routes_.push_back({"GET", std::regex(pattern), std::move(handler)});
}

void THttpsServer::Post(const std::string& pattern, THandler handler) {
    routes_.push_back({"POST", std::regex(pattern), std::move(handler)});
}

int THttpsServer::Bind(int port) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0) {
        return -1;
    }
    // SO_REUSEADDR only: SO_REUSEPORT would let a second sandbox share the port.
    int yes = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listen_fd_, SOMAXCONN) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(listen_fd_);
        listen_fd_ = -1;
        return -1;
    }
    return ntohs(address.sin_port);
}

bool THttpsServer::Run() {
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
        std::lock_guard lock(connections_mutex_);
        if (connections_.size() >= limits_.max_connections) {
            close(fd);
            continue;
        }
        connections_.insert(fd);
        ++accepted_;
        try {
            std::thread([this, fd, address = PeerAddress(peer)] { Serve(fd, address); }).detach();
        } catch (const std::system_error&) {
            connections_.erase(fd);
            close(fd);
        }
    }
    // Every connection ends before Run does: they use this server's state. The requests being
    // served are answered first.
    std::unique_lock lock(connections_mutex_);
    EndIdleConnections();
    connections_ended_.wait(lock, [this] { return connections_.empty(); });
    return listening;
}

void THttpsServer::Stop() {
    stopping_ = true;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(wake_pipe_[1], &byte, 1);
    std::lock_guard lock(connections_mutex_);
    EndIdleConnections();
}

void THttpsServer::EndIdleConnections() {
    for (int fd : connections_) {
        if (answering_.count(fd) == 0) {
            shutdown(fd, SHUT_RDWR); // wakes the connection's wait
        }
    }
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
        try {
            route.handler(req, res);
            if (res.status == -1) {
                res.status = 200;
            }
        } catch (const std::exception&) {
            res = httplib::Response();
            res.status = 500;
            res.set_content("Internal Server Error\n", "text/plain");
        }
        return;
    }
    res.status = path_known ? 405 : 404;
    res.set_content(path_known ? "Method Not Allowed\n" : "Not Found\n", "text/plain");
}

void THttpsServer::Serve(int fd, std::string peer) {
    std::unique_ptr<SSL, void (*)(SSL*)> ssl(SSL_new(ctx_.get()), SSL_free);
    TConnection connection(fd, ssl.get());
    using TIoWait = TConnection::TIoWait;
    // An answer that ends the connection: written, then a lingering close.
    auto refuse = [&](int status) {
        const std::string text = std::string(Reason(status)) + "\n";
        connection.Write("HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
                             "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) +
                             "\r\nConnection: close\r\n\r\n" + text,
                         TSteadyClock::now() + limits_.write_deadline);
        connection.Linger();
    };

    bool cut_short = false;
    bool open = ssl && SSL_set_fd(ssl.get(), fd) == 1 &&
                connection.Handshake(TSteadyClock::now() + limits_.handshake_deadline) == TIoWait::Ok;
    while (open && !stopping_) {
        // Empty lines before a request are allowed (RFC 9112 2.2).
        while (connection.in.rfind("\r\n", 0) == 0) {
            connection.in.erase(0, 2);
        }
        if (connection.in.empty() && connection.ReadMore(TSteadyClock::now() + limits_.idle_timeout) != TIoWait::Ok) {
            break;
        }
        // The request's whole time starts with its first byte.
        const auto deadline = TSteadyClock::now() + limits_.request_deadline;
        std::size_t head_end = std::string::npos;
        TIoWait io = TIoWait::Ok;
        while (io == TIoWait::Ok && (head_end = connection.in.find("\r\n\r\n")) == std::string::npos &&
               connection.in.size() <= limits_.max_head_bytes) {
            io = connection.ReadMore(deadline);
        }
        if (io != TIoWait::Ok) {
            if (io == TIoWait::TimedOut) {
                refuse(408);
            }
            break;
        }
        if (head_end == std::string::npos || head_end + 4 > limits_.max_head_bytes) {
            refuse(431);
            break;
        }
        httplib::Request req;
        req.remote_addr = peer;
        if (const int status = ParseHead(std::string_view(connection.in).substr(0, head_end), limits_, req)) {
            refuse(status);
            break;
        }
        const auto [framing_status, length] = BodyLength(req, limits_);
        if (framing_status != 0) {
            refuse(framing_status);
            break;
        }
        const std::size_t head_size = head_end + 4;
        if (req.has_header("Expect")) {
            if (!EqualsIgnoringCase(req.get_header_value("Expect"), "100-continue")) {
                refuse(417);
                break;
            }
            if (connection.in.size() < head_size + length) {
                connection.Write("HTTP/1.1 100 Continue\r\n\r\n", TSteadyClock::now() + limits_.write_deadline);
            }
        }
        while (io == TIoWait::Ok && connection.in.size() < head_size + length) {
            io = connection.ReadMore(deadline);
        }
        if (io != TIoWait::Ok) {
            if (io == TIoWait::TimedOut) {
                refuse(408);
            }
            break;
        }
        req.body = connection.in.substr(head_size, length);
        connection.in.erase(0, head_size + length); // what follows is the next request, if any

        const std::string connection_option = req.get_header_value("Connection");
        bool keep_alive = req.version == "HTTP/1.1" ? !ListsOption(connection_option, "close")
                                                    : ListsOption(connection_option, "keep-alive");
        // From here the request is in flight: a stop lets it be answered.
        {
            std::lock_guard lock(connections_mutex_);
            answering_.insert(fd);
        }
        struct TAnswered {
            THttpsServer& server;
            int fd;
            ~TAnswered() {
                std::lock_guard lock(server.connections_mutex_);
                server.answering_.erase(fd);
            }
        } answered{*this, fd};
        httplib::Response res;
        Dispatch(req, res);
        if (res.status == kNoAnswer) {
            cut_short = true;
            break;
        }
        keep_alive = keep_alive && !ListsOption(res.get_header_value("Connection"), "close");

        std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + Reason(res.status) + "\r\n";
        for (const auto& [name, value] : res.headers) {
            if (!EqualsIgnoringCase(name, "Content-Length") && !EqualsIgnoringCase(name, "Connection")) {
                head += name + ": " + value + "\r\n";
            }
        }
        const std::size_t body_length = res.content_provider_ ? res.content_length_ : res.body.size();
        head += "Content-Length: " + std::to_string(body_length) + "\r\n";
        head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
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
    std::lock_guard lock(connections_mutex_);
    connections_.erase(fd);
    close(fd);
    connections_ended_.notify_all();
}

} // namespace f2fpay::sandbox
