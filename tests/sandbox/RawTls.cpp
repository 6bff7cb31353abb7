#include "RawTls.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/x509v3.h>

#include "TextHelpers.h"

namespace f2fpay::sandbox_tests {

std::vector<TRawAnswer> SplitAnswers(std::string_view bytes) {
    std::vector<TRawAnswer> answers;
    for (;;) {
        const auto head_end = bytes.find("\r\n\r\n");
        if (head_end == std::string_view::npos || bytes.rfind("HTTP/1.", 0) != 0) {
            return answers;
        }
        TRawAnswer answer;
        answer.status = std::atoi(std::string(bytes.substr(9, 3)).c_str());
        std::string_view fields = bytes.substr(0, head_end);
        for (auto line_end = fields.find("\r\n"); line_end != std::string_view::npos; line_end = fields.find("\r\n")) {
            fields.remove_prefix(line_end + 2);
            const std::string_view field = fields.substr(0, fields.find("\r\n"));
            const auto colon = field.find(':');
            if (colon != std::string_view::npos) {
                std::string_view value = field.substr(colon + 1);
                value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
                answer.headers[Lower(std::string(field.substr(0, colon)))] = value;
            }
        }
        const std::size_t length =
            answer.headers.count("content-length") ? std::stoul(answer.headers["content-length"]) : 0;
        if (bytes.size() < head_end + 4 + length) {
            return answers;
        }
        answer.body = bytes.substr(head_end + 4, length);
        bytes.remove_prefix(head_end + 4 + length);
        // An interim 100 Continue is not an answer of its own.
        if (answer.status != 100) {
            answers.push_back(std::move(answer));
        }
    }
}

TRawTls::TRawTls(const f2fpay::testing::SandboxProcess& sandbox)
    : ctx_(SSL_CTX_new(TLS_client_method()), SSL_CTX_free), ssl_(nullptr, SSL_free) {
    // A sandbox that closes while bytes are still being sent must not end the test process.
    static const bool sigpipe_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)sigpipe_ignored;
    const std::string& base = sandbox.base_url();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1))));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!ctx_ || fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot connect to " + base);
    }
    // Nothing here waits for ever on a sandbox that does not answer.
    timeval limit{30, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SSL_CTX_load_verify_locations(ctx_.get(), sandbox.ca_file().c_str(), nullptr);
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    ssl_.reset(SSL_new(ctx_.get()));
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), "127.0.0.1");
    SSL_set_fd(ssl_.get(), fd_);
    if (SSL_connect(ssl_.get()) != 1) {
        throw std::runtime_error("TLS handshake with " + base + " failed");
    }
}

TRawTls::~TRawTls() {
    ssl_.reset();
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool TRawTls::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        const int sent = SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size()));
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool TRawTls::ReadSome(std::chrono::milliseconds wait) {
    if (closed_) {
        return false;
    }
    if (SSL_pending(ssl_.get()) == 0) {
        pollfd poll_fd{fd_, POLLIN, 0};
        if (poll(&poll_fd, 1, static_cast<int>(std::max<long long>(wait.count(), 0))) <= 0) {
            return false;
        }
    }
    char buffer[16 * 1024];
    const int read = SSL_read(ssl_.get(), buffer, sizeof buffer);
    if (read <= 0) {
        closed_ = true;
        return false;
    }
    received_.append(buffer, static_cast<std::size_t>(read));
    return true;
}

std::string TRawTls::ReadUntilClosed(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!closed_ && std::chrono::steady_clock::now() < deadline) {
        ReadSome(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    }
    return received_;
}

std::vector<TRawAnswer> TRawTls::ReadAnswers(std::size_t count, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::vector<TRawAnswer> answers = SplitAnswers(received_);
    while (answers.size() < count && !closed_ && std::chrono::steady_clock::now() < deadline) {
        if (ReadSome(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()))) {
            answers = SplitAnswers(received_);
        }
    }
    return answers;
}

} // namespace f2fpay::sandbox_tests
