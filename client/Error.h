// The one exception type of the client library, and what kind of failure it reports.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace f2fpay {

// Where an exchange failed. The first four end it before anything reaches the gateway.
enum class TErrorKind {
    Argument,     // an argument or a common text failed its check
    Key,          // a key could not be read or is missing where it is needed
    Signing,      // the request could not be signed
    NotSent,      // no connection, or TLS refused, before any byte of the request was sent
    NoAnswer,     // sent, but no readable answer came (time-out, connection closed mid-answer)
    HttpStatus,   // the gateway answered with an HTTP status of 400 or more
    NotJson,      // the answer is not a JSON text
    BadSignature, // the answer's signature did not verify
    GatewayCode,  // the gateway answered with a code other than "10000"
    Other,        // a failure beneath (a library call) that fits none of the above
};

// The English name of a kind, e.g. "not sent", for logs and tests.
const char* ErrorKindName(TErrorKind kind);

// The four texts of a gateway failure answer.
struct TGatewayCode {
    std::string code{};
    std::string msg{};
    std::string sub_code{};
    std::string sub_msg{};
};

// Every failure of the client is an EAliPayError; what() is the message shown to the user.
class EAliPayError : public std::runtime_error {
public:
    explicit EAliPayError(const std::string& message, TErrorKind kind = TErrorKind::Other)
        : std::runtime_error(message), kind_(kind),
          may_have_reached_(kind != TErrorKind::Argument && kind != TErrorKind::Key && kind != TErrorKind::Signing &&
                            kind != TErrorKind::NotSent) {}

    // A key failure; after_sending: found only once the answer came (the gateway's public key).
    static EAliPayError Key(const std::string& message, std::string detail, bool after_sending = false) {
        EAliPayError error(message, TErrorKind::Key);
        error.key_detail_ = std::move(detail);
        error.may_have_reached_ = after_sending;
        return error;
    }
    static EAliPayError Http(const std::string& message, long status) {
        EAliPayError error(message, TErrorKind::HttpStatus);
        error.http_status_ = status;
        return error;
    }
    static EAliPayError Gateway(const std::string& message, TGatewayCode answer) {
        EAliPayError error(message, TErrorKind::GatewayCode);
        error.gateway_code_ = std::move(answer);
        return error;
    }

    TErrorKind kind() const { return kind_; }
    // False only when the request certainly did not reach the gateway; when true, the gateway
    // may have acted on it (a payment may have been taken), so ask before sending it again.
    // Argument, Signing and NotSent failures never reached it; a Key failure only when it was
    // found after sending.
    bool may_have_reached_gateway() const { return may_have_reached_; }
    // HttpStatus: the status; 0 otherwise.
    long http_status() const { return http_status_; }
    // GatewayCode: the answer's code, msg, sub_code and sub_msg; empty otherwise.
    const TGatewayCode& gateway_code() const { return gateway_code_; }
    // Key: which key, the form tried and what was wrong, e.g.
    // "Private_Key: file /keys/app.pem: a public key where a private key was expected". Never
    // key material.
    const std::string& key_detail() const { return key_detail_; }

private:
    TErrorKind kind_;
    bool may_have_reached_;
    long http_status_ = 0;
    TGatewayCode gateway_code_{};
    std::string key_detail_{};
};

inline const char* ErrorKindName(TErrorKind kind) {
    switch (kind) {
    case TErrorKind::Argument:
        return "argument";
    case TErrorKind::Key:
        return "key";
    case TErrorKind::Signing:
        return "signing";
    case TErrorKind::NotSent:
        return "not sent";
    case TErrorKind::NoAnswer:
        return "no answer";
    case TErrorKind::HttpStatus:
        return "HTTP status";
    case TErrorKind::NotJson:
        return "not JSON";
    case TErrorKind::BadSignature:
        return "bad signature";
    case TErrorKind::GatewayCode:
        return "gateway code";
    case TErrorKind::Other:
        break;
    }
    return "other";
}

} // namespace f2fpay
