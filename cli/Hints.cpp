#include "Hints.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

#include "Wording.h"

namespace f2fpay::cli {
namespace {

// "host:port" of an https URL, the port 443 when it names none.
std::string HostAndPort(const std::string& url) {
    std::string rest = url.starts_with("https://") ? url.substr(8) : url;
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = rest.rfind('@'); at != std::string::npos) {
        rest = rest.substr(at + 1);
    }
    const bool has_port =
        rest.starts_with('[') ? rest.find("]:") != std::string::npos : rest.find(':') != std::string::npos;
    return has_port ? rest : rest + ":443";
}

std::string Size(std::size_t bytes) {
    if (bytes < 1000) {
        return std::to_string(bytes) + " bytes";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1000);
    return text;
}

} // namespace

std::string FailureLines(const std::exception& failure, std::string_view prefix) {
    std::string lines = std::string(prefix) + failure.what() + '\n';
    if (const auto* error = dynamic_cast<const EAliPayError*>(&failure)) {
        if (const std::string hint = HintFor(*error, "", ""); !hint.empty()) {
            lines += std::string(prefix) + hint + '\n';
        }
    }
    return lines;
}

bool IsLoopbackGateway(std::string_view url) {
    std::string_view rest = url.substr(std::min(url.size(), std::string_view("https://").size()));
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        rest.remove_prefix(at + 1);
    }
    std::string host;
    if (rest.starts_with("[")) {
        host = rest.substr(1, rest.find(']') - 1);
    } else {
        host = rest.substr(0, rest.find(':'));
    }
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    // 127.x.y.z as digits, not a name that merely begins so ("127.example.com").
    const bool ipv4_loopback = host.starts_with("127.") && std::count(host.begin(), host.end(), '.') == 3 &&
                               host.find_first_not_of("0123456789.") == std::string::npos;
    return host == "localhost" || host == "::1" || ipv4_loopback;
}

std::string HintFor(const EAliPayError& error, const std::string& gateway_url, const std::string& answer) {
    switch (error.kind()) {
    case TErrorKind::Key:
        return error.key_detail().empty() ? EnglishLine(error) : error.key_detail();
    case TErrorKind::NotSent: {
        const std::string where = HostAndPort(gateway_url);
        if (error.transport_cause() == TTransportCause::TlsVerify) {
            return "the TLS certificate of " + where + " did not verify against the trusted roots: " +
                   (IsLoopbackGateway(gateway_url)
                        ? "for the sandbox, --ca-file is its ca.pem (. ~/.cache/f2fpay-sandbox/sandbox.env)"
                        : "check --ca-file (default: the system's roots) and the gateway's address");
        }
        if (error.transport_cause() == TTransportCause::CaFile) {
            return "the CA file cannot be read as PEM certificates: check --ca-file";
        }
        if (IsLoopbackGateway(gateway_url)) {
            return "could not connect to " + where +
                   ": is the sandbox running? (. ~/.cache/f2fpay-sandbox/sandbox.env)";
        }
        return "nothing was sent: could not connect to " + where + " (check --gateway, --ca-file and the network)";
    }
    case TErrorKind::NotJson: {
        const bool html = answer.find_first_not_of(" \t\r\n") != std::string::npos &&
                          answer[answer.find_first_not_of(" \t\r\n")] == '<';
        return std::string("the gateway answered ") + (html ? "an HTML page" : "a text") + ", not JSON (HTTP 200, " +
               Size(answer.size()) + "): is the gateway URL right?";
    }
    case TErrorKind::HttpStatus:
        return "the gateway answered HTTP " + std::to_string(error.http_status()) + ": is the gateway URL right?";
    case TErrorKind::BadSignature:
        if (!error.detail().empty() || error.notification_refusal() != TNotificationRefusal::None) {
            return EnglishLine(error); // why a downloaded gateway certificate, or a notification, was refused
        }
        return "the answer's signature does not verify with the gateway's public key: is --public-key the "
               "gateway's key (not the application's own)?";
    case TErrorKind::NoAnswer: // the CLI names the order number to query as well
    case TErrorKind::Argument:
    case TErrorKind::Signing:
    case TErrorKind::GatewayCode:
    case TErrorKind::Notification:
    case TErrorKind::Other:
        break;
    }
    return EnglishLine(error); // the English of a Chinese message; "" for one in English
}

} // namespace f2fpay::cli
