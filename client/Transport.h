// How a request reaches the gateway: one interface beneath TAliPay, so that tests can
// answer without a network, and the default HTTPS transport through libcurl.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace f2fpay {

class ITransport {
public:
    virtual ~ITransport() = default;
    // POSTs body (already form-encoded bytes) to url with the given Content-Type header value.
    // Returns the answer body's bytes as received. Throws EAliPayError when no answer comes, of
    // kind NotSent when the request certainly did not go out (no connection, TLS refused),
    // NoAnswer when it may have (time-out, connection closed mid-answer), HttpStatus when the
    // status is not 2xx. A failure of another kind is taken as NoAnswer. A transport that knows
    // what failed beneath says so with EAliPayError::Transport (transport_cause()).
    virtual std::string Post(const std::string& url, const std::string& content_type, const std::string& body) = 0;
};

struct TCurlSettings {
    std::string ca_file{}; // empty: the system's trusted roots
    std::chrono::milliseconds connect_timeout{15000};
    std::chrono::milliseconds total_timeout{60000};
    // Keep the connection (and its TLS session) open between posts, to the same gateway;
    // false: a new connection for every post, closed after it.
    bool keep_alive = true;
};

// The largest answer body read: far above the gateway's largest answer (a few KiB), so that a
// hostile or broken server cannot fill the memory. A larger one is refused while it is read.
inline constexpr std::size_t kMaxAnswerBytes = 4 * 1024 * 1024;

// Whether url names an https:// address (the scheme in any case): the only one the client
// sends a request to, since the request carries the buyer's payment code and the signature.
bool IsHttpsUrl(std::string_view url);

// An answer as TCurlTransport received it.
struct THttpAnswer {
    long status = 0;                      // the HTTP status, whatever it is
    std::string status_line{};            // e.g. "HTTP/1.1 200 OK"
    std::string date{};                   // the Date header; empty when it has none
    std::string body{};                   // the body's bytes as received
    std::chrono::milliseconds elapsed{0}; // from the start of the exchange to the end of the answer
};

// HTTPS through libcurl with OpenSSL: HTTP/1.1 over TLS 1.2 only, certificate and host name
// verified, no other protocol, redirects never followed (a 3xx status is a failure like any
// other non-2xx).
//
// With keep_alive the libcurl handle, and with it the connection, the TLS session and the
// loaded CA store, lives from one post to the next. A kept connection that the server has
// closed while it was idle is replaced by a new one. A request is sent again on a new
// connection only when no byte of it was written to the old one: libcurl by itself would
// send it again whenever no byte of an answer came, which could run a payment twice; such a
// post fails instead, as one that may have reached the gateway (NoAnswer).
//
// One thread at a time: a transport, like the TAliPay that owns it, is not shared between
// threads (give each thread its own).
class TCurlTransport : public ITransport {
public:
    explicit TCurlTransport(TCurlSettings settings = {});
    ~TCurlTransport() override;
    TCurlTransport(const TCurlTransport&) = delete;
    TCurlTransport& operator=(const TCurlTransport&) = delete;
    std::string Post(const std::string& url, const std::string& content_type, const std::string& body) override;
    // POSTs an empty form to url, to see that the gateway is reached: a request that names no
    // method is one the gateway acts on in no way (it answers with an error). Any HTTP status
    // is an answer; throws EAliPayError as Post does when none comes.
    THttpAnswer Probe(const std::string& url);

private:
    // One POST; the answer whatever its status. Throws EAliPayError when none comes.
    THttpAnswer TExchange(const std::string& url, const std::string& content_type, const std::string& body);
    struct THandleDeleter {
        void operator()(void* curl) const noexcept;
    };
    TCurlSettings settings_;
    std::unique_ptr<void, THandleDeleter> kept_; // the kept libcurl handle (keep_alive only)
};

} // namespace f2fpay
