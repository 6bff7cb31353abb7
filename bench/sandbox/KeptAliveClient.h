// A kept-alive HTTPS client for measuring the sandbox: it sends one prepared request in one
// write and reads the answer by its Content-Length, so that as little client work as possible
// shares the machine with the server it measures.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/ssl.h>

namespace f2fpay::bench {

class TKeptAliveClient {
public:
    // Connects to 127.0.0.1:port and verifies the server against ca_file; throws
    // std::runtime_error when that fails.
    TKeptAliveClient(int port, const std::string& ca_file);
    ~TKeptAliveClient();
    TKeptAliveClient(const TKeptAliveClient&) = delete;
    TKeptAliveClient& operator=(const TKeptAliveClient&) = delete;

    // Sends request (a whole HTTP/1.1 request) and reads its answer into body; the answer's
    // status, 0 when none came (the connection is then closed).
    int Exchange(std::string_view request, std::string& body);

private:
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ctx_;
    std::unique_ptr<SSL, void (*)(SSL*)> ssl_;
    int fd_ = -1;
    std::string in_; // received, not yet taken by an answer
};

// A POST of body to path, as one HTTP/1.1 request that keeps its connection.
std::string PostRequest(int port, const std::string& path, const std::string& body);

} // namespace f2fpay::bench
