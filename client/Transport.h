// How a request reaches the gateway: one interface beneath TAliPay, so that tests can
// answer without a network, and the default HTTPS transport through libcurl.
#pragma once

#include <chrono>
#include <cstddef>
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
    // status is not 2xx. A failure of another kind is taken as NoAnswer.
    virtual std::string Post(const std::string& url, const std::string& content_type, const std::string& body) = 0;
};

struct TCurlSettings {
    std::string ca_file{}; // empty: the system's trusted roots
    std::chrono::milliseconds connect_timeout{15000};
    std::chrono::milliseconds total_timeout{60000};
};

// The largest answer body read: far above the gateway's largest answer (a few KiB), so that a
// hostile or broken server cannot fill the memory. A larger one is refused while it is read.
inline constexpr std::size_t kMaxAnswerBytes = 4 * 1024 * 1024;

// Whether url names an https:// address (the scheme in any case): the only one the client
// sends a request to, since the request carries the buyer's payment code and the signature.
bool IsHttpsUrl(std::string_view url);

// What came back to TCurlTransport::Probe.
struct TProbeAnswer {
    long status = 0;                      // the HTTP status, whatever it is
    std::string date{};                   // the answer's Date header; empty when it has none
    std::string body{};                   // the answer body's bytes as received
    std::chrono::milliseconds elapsed{0}; // from the start of the connection to the end of the answer
};

// HTTPS through libcurl with OpenSSL: TLS 1.2 only, certificate and host name verified, no
// other protocol, redirects never followed (a 3xx status is a failure like any other non-2xx).
class TCurlTransport : public ITransport {
public:
    explicit TCurlTransport(TCurlSettings settings = {});
    std::string Post(const std::string& url, const std::string& content_type, const std::string& body) override;
    // POSTs an empty form to url over the same connection settings, to see that the gateway is
    // reached: a request that names no method is one the gateway acts on in no way (it answers
    // with an error). Any HTTP status is an answer; throws EAliPayError as Post does when none comes.
    TProbeAnswer Probe(const std::string& url);

private:
    TCurlSettings settings_;
};

} // namespace f2fpay
