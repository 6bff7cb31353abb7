// A TLS connection to the sandbox that sends bytes exactly as given, for requests that no
// HTTP library would send: conflicting lengths, several requests in one write, a request
// trickled byte by byte.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/ssl.h>

#include "SandboxProcess.h"

namespace f2fpay::sandbox_tests {

// One HTTP answer as received.
struct TRawAnswer {
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

// The complete HTTP answers at the start of bytes, in order (a cut-off last one is left out).
std::vector<TRawAnswer> SplitAnswers(std::string_view bytes);

class TRawTls {
public:
    // Connects to the sandbox and verifies its certificate against the sandbox's CA; throws
    // std::runtime_error when that fails.
    explicit TRawTls(const f2fpay::testing::SandboxProcess& sandbox);
    ~TRawTls();
    TRawTls(const TRawTls&) = delete;
    TRawTls& operator=(const TRawTls&) = delete;

    // False when the connection no longer takes bytes.
    bool Send(std::string_view bytes);
    // Reads until the sandbox closes the connection, at most for wait. What arrived.
    std::string ReadUntilClosed(std::chrono::milliseconds wait);
    // Reads until count answers are complete, the connection closes or wait has passed.
    std::vector<TRawAnswer> ReadAnswers(std::size_t count, std::chrono::milliseconds wait);
    // True once a read found the connection closed by the sandbox.
    bool closed() const { return closed_; }

private:
    // Appends what arrives within wait; false when nothing more can arrive.
    bool ReadSome(std::chrono::milliseconds wait);

    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ctx_;
    std::unique_ptr<SSL, void (*)(SSL*)> ssl_;
    int fd_ = -1;
    bool closed_ = false;
    std::string received_;
};

} // namespace f2fpay::sandbox_tests
