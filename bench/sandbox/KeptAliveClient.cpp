#include "KeptAliveClient.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/x509v3.h>

namespace f2fpay::bench {

namespace {

// The value of the Content-Length field in head (field names in any case); npos when absent.
std::size_t ContentLength(std::string_view head) {
    constexpr std::string_view kName = "\r\ncontent-length:";
    const auto found = std::search(head.begin(), head.end(), kName.begin(), kName.end(),
                                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    if (found == head.end()) {
        return std::string_view::npos;
    }
    std::size_t length = 0;
    for (auto c = found + static_cast<std::ptrdiff_t>(kName.size()); c != head.end() && *c != '\r'; ++c) {
        if (*c >= '0' && *c <= '9') {
            length = length * 10 + static_cast<std::size_t>(*c - '0');
        }
    }
    return length;
}

} // namespace

TKeptAliveClient::TKeptAliveClient(int port, const std::string& ca_file)
    : ctx_(SSL_CTX_new(TLS_client_method()), SSL_CTX_free), ssl_(nullptr, SSL_free) {
    // A server that closes while a request is being written must not end the process.
    static const bool sigpipe_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)sigpipe_ignored;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!ctx_ || fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    }
    // No wait lasts for ever on a server that does not answer.
    timeval limit{30, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    int yes = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    SSL_CTX_load_verify_locations(ctx_.get(), ca_file.c_str(), nullptr);
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    ssl_.reset(SSL_new(ctx_.get()));
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), "127.0.0.1");
    SSL_set_fd(ssl_.get(), fd_);
    if (SSL_connect(ssl_.get()) != 1) {
        close(fd_);
        throw std::runtime_error("TLS handshake with 127.0.0.1:" + std::to_string(port) + " failed");
    }
}

TKeptAliveClient::~TKeptAliveClient() {
    ssl_.reset();
    if (fd_ >= 0) {
        close(fd_);
    }
}

int TKeptAliveClient::Exchange(std::string_view request, std::string& body) {
    if (SSL_write(ssl_.get(), request.data(), static_cast<int>(request.size())) != static_cast<int>(request.size())) {
        return 0;
    }
    std::size_t head_end = std::string::npos;
    std::size_t length = std::string::npos;
    for (;;) {
        if (head_end == std::string::npos && (head_end = in_.find("\r\n\r\n")) != std::string::npos) {
            length = ContentLength(std::string_view(in_).substr(0, head_end));
            if (length == std::string::npos) {
                return 0; // answers without a length are not expected here
            }
        }
        if (head_end != std::string::npos && in_.size() >= head_end + 4 + length) {
            break;
        }
        char buffer[16 * 1024];
        const int read = SSL_read(ssl_.get(), buffer, sizeof buffer);
        if (read <= 0) {
            return 0;
        }
        in_.append(buffer, static_cast<std::size_t>(read));
    }
    const int status = in_.size() > 12 && in_.rfind("HTTP/1.", 0) == 0 ? std::atoi(in_.c_str() + 9) : 0;
    body.assign(in_, head_end + 4, length);
    in_.erase(0, head_end + 4 + length);
    return status;
}

std::string PostRequest(int port, const std::string& path, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: application/x-www-form-urlencoded;charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

} // namespace f2fpay::bench
