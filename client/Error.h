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
    Notification, // a notification was refused for other than its signature (notification_refusal())
    Other,        // a failure beneath (a library call) that fits none of the above
};

// The English name of a kind, e.g. "not sent", for logs and tests.
const char* ErrorKindName(TErrorKind kind);

// What failed beneath a NotSent or NoAnswer failure (and a refused answer size), for callers
// that give advice by cause; None for every other failure.
enum class TTransportCause {
    None,
    Resolve,   // the gateway's host name was not resolved
    Connect,   // no connection could be made
    TlsVerify, // the server's certificate did not verify against the trusted roots, or not for its name
    CaFile,    // the trusted roots' file (ca_file) could not be read as PEM certificates
    Tls,       // the TLS handshake failed otherwise (protocol, cipher)
    Timeout,   // the connection or the answer took longer than allowed
    Closed,    // the connection ended before the whole answer came
    TooLarge,  // the answer is larger than the client reads
    Other,     // any other failure of the transport
};

// The English name of a cause, e.g. "TLS verification", for logs and tests.
const char* TransportCauseName(TTransportCause cause);

// Why a notification was refused; None for every failure that is not a notification's.
enum class TNotificationRefusal {
    None,
    Malformed,        // not a form, a field twice, an unknown charset, text not in its charset, not a form type
    BadSignature,     // no sign, an unknown sign_type, or a signature that does not verify
    WrongApplication, // its app_id is not the receiving application's
    TooLarge,         // larger than the notification limit
};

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
    // An answer refused as a bad signature for a reason beyond the signature itself (a gateway
    // certificate that is not to be trusted): the message of every bad signature, why in detail.
    static EAliPayError SignatureRefused(std::string why) {
        EAliPayError error(kBadSignatureMessage, TErrorKind::BadSignature);
        error.key_detail_ = std::move(why);
        return error;
    }
    // A transport failure (NotSent, NoAnswer, or NotJson for an answer too large) and its cause.
    static EAliPayError Transport(const std::string& message, TErrorKind kind, TTransportCause cause) {
        EAliPayError error(message, kind);
        error.transport_cause_ = cause;
        return error;
    }
    // A refused notification: of kind BadSignature for its signature, Notification for the rest.
    static EAliPayError Notification(const std::string& message, TNotificationRefusal refusal) {
        EAliPayError error(message, refusal == TNotificationRefusal::BadSignature ? TErrorKind::BadSignature
                                                                                  : TErrorKind::Notification);
        error.notification_refusal_ = refusal;
        return error;
    }

    // The message of an answer whose signature is refused.
    static constexpr const char* kBadSignatureMessage = "验证签名失败！";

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
    // More than the message says: for Key the key_detail; for a BadSignature refused beyond the
    // signature itself, why (e.g. the downloaded gateway certificate is a CA's); empty otherwise.
    const std::string& detail() const { return key_detail_; }
    // Transport failures: what failed beneath; None otherwise.
    TTransportCause transport_cause() const { return transport_cause_; }
    // Refused notifications: why; None otherwise.
    TNotificationRefusal notification_refusal() const { return notification_refusal_; }

private:
    TErrorKind kind_;
    bool may_have_reached_;
    long http_status_ = 0;
    TGatewayCode gateway_code_{};
    std::string key_detail_{}; // the key_detail, or the detail of a refused signature
    TTransportCause transport_cause_ = TTransportCause::None;
    TNotificationRefusal notification_refusal_ = TNotificationRefusal::None;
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
    case TErrorKind::Notification:
        return "notification refused";
    case TErrorKind::Other:
        break;
    }
    return "other";
}

inline const char* TransportCauseName(TTransportCause cause) {
    switch (cause) {
    case TTransportCause::None:
        return "none";
    case TTransportCause::Resolve:
        return "name not resolved";
    case TTransportCause::Connect:
        return "no connection";
    case TTransportCause::TlsVerify:
        return "TLS verification";
    case TTransportCause::CaFile:
        return "CA file";
    case TTransportCause::Tls:
        return "TLS";
    case TTransportCause::Timeout:
        return "time-out";
    case TTransportCause::Closed:
        return "connection closed";
    case TTransportCause::TooLarge:
        return "answer too large";
    case TTransportCause::Other:
        break;
    }
    return "other";
}

} // namespace f2fpay
