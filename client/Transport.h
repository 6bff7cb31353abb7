// How a request reaches the gateway: one interface beneath TAliPay, so that tests can
// answer without a network, and the default HTTPS transport through libcurl.
#pragma once

#include <chrono>
#include <string>

namespace f2fpay {

class ITransport {
public:
    virtual ~ITransport() = default;
    // POSTs body (already form-encoded bytes) to url with the given Content-Type header value.
    // Returns the answer body's bytes as received. Throws EAliPayError when no answer comes, of
    // kind NotSent when the request certainly did not go out (no connection, TLS refused),
    // NoAnswer when it may have (time-out, connection closed mid-answer), HttpStatus when the
    // status is 400 or more. A failure of another kind is taken as NoAnswer.
    virtual std::string Post(const std::string& url, const std::string& content_type, const std::string& body) = 0;
};

struct TCurlSettings {
    std::string ca_file{}; // empty: the system's trusted roots
    std::chrono::milliseconds connect_timeout{15000};
    std::chrono::milliseconds total_timeout{60000};
};

// HTTPS through libcurl with OpenSSL: TLS 1.2 only, certificate and host name verified.
class CurlTransport : public ITransport {
public:
    explicit CurlTransport(TCurlSettings settings = {});
    std::string Post(const std::string& url, const std::string& content_type, const std::string& body) override;

private:
    TCurlSettings settings_;
};

} // namespace f2fpay
