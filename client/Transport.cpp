#include "Transport.h"

#include <cctype>
#include <memory>
#include <mutex>
#include <optional>

#include <curl/curl.h>
#include <poll.h>

#include "CurlHandles.h"
#include "Error.h"
#include "Wording.h"

namespace f2fpay {
namespace {

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw EAliPayError("curl_global_init failed", TErrorKind::NotSent);
        }
    });
}

struct TCurlAnswer {
    std::string body;
    std::string status_line; // the last "HTTP/..." line of the headers
    std::string date;        // the value of the last answer's Date header
    bool too_large = false;  // the body went past kMaxAnswerBytes and was not read on
};

// A header line's value when its name is name (in any case); nullopt for another header.
std::optional<std::string_view> HeaderValue(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) {
            return std::nullopt;
        }
    }
    std::string_view value = line.substr(name.size() + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    return value;
}

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* answer = static_cast<TCurlAnswer*>(user);
    const std::size_t bytes = size * count;
    if (bytes > kMaxAnswerBytes - answer->body.size()) {
        answer->too_large = true;
        return 0; // a short count ends the transfer
    }
    answer->body.append(data, bytes);
    return bytes;
}

std::size_t WriteHeader(char* data, std::size_t size, std::size_t count, void* user) {
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.remove_suffix(1);
    }
    auto* answer = static_cast<TCurlAnswer*>(user);
    if (line.starts_with("HTTP/")) {
        answer->status_line = line;
        answer->date.clear(); // a 100 Continue's headers are not the answer's
    } else if (const auto date = HeaderValue(line, "date")) {
        answer->date = *date;
    }
    return size * count;
}

// "HTTP 500 Internal Server Error": the status and, when the server sent one, its reason phrase.
std::string StatusMessage(long status, const std::string& status_line) {
    std::string message = "HTTP " + std::to_string(status);
    // "HTTP/1.1 500 Internal Server Error": the reason follows the second space.
    const std::size_t first = status_line.find(' ');
    const std::size_t second = first == std::string::npos ? first : status_line.find(' ', first + 1);
    if (second != std::string::npos && second + 1 < status_line.size()) {
        message += ' ';
        message += status_line.substr(second + 1);
    }
    return message;
}

// What failed beneath, for callers that give advice by cause.
TTransportCause CauseOf(CURLcode rc) {
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
        return TTransportCause::Resolve;
    case CURLE_COULDNT_CONNECT:
        return TTransportCause::Connect;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return TTransportCause::TlsVerify;
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
        return TTransportCause::CaFile;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
        return TTransportCause::Tls;
    case CURLE_OPERATION_TIMEDOUT:
        return TTransportCause::Timeout;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return TTransportCause::Closed;
    case CURLE_FILESIZE_EXCEEDED:
        return TTransportCause::TooLarge;
    default:
        return TTransportCause::Other;
    }
}

// Whether a failed transfer certainly sent nothing: the name was not resolved, no connection
// was made or TLS was refused, or the transfer never reached the point where the request goes
// out (a time-out while connecting).
bool NothingWasSent(CURL* curl, CURLcode rc) {
    switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return true;
    default:
        break;
    }
    // The time until the request was about to go out; 0 when it never got there.
    curl_off_t pretransfer = 0;
    return curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK && pretransfer == 0;
}

// What one post has written, over the attempts libcurl makes by itself: when a kept
// connection turns out dead before any byte of an answer came, libcurl sends the request again
// on a new connection, whether or not it was written to the old one.
struct TAttempts {
    int started = 0;             // requests about to be sent on a connection
    std::size_t written = 0;     // bytes of the request written to a connection, all attempts
    bool refused_resend = false; // a second attempt was stopped: the request had been written
};

// libcurl reports here what it wrote (CURLINFO_HEADER_OUT and CURLINFO_DATA_OUT come after
// the write, with the bytes that went out); everything else it says is dropped.
int CountWritten(CURL*, curl_infotype type, char*, std::size_t size, void* user) {
    if (type == CURLINFO_HEADER_OUT || type == CURLINFO_DATA_OUT) {
        static_cast<TAttempts*>(user)->written += size;
    }
    return 0;
}

// Called on the connection, new or kept, just before the request goes out on it. A further
// attempt after bytes were written is refused: the gateway may have the request already.
int BeforeRequest(void* user, char*, char*, int, int) {
    auto* attempts = static_cast<TAttempts*>(user);
    if (++attempts->started > 1 && attempts->written > 0) {
        attempts->refused_resend = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

// Whether the connection that curl keeps is fit to carry the next request: nothing may wait to
// be read on it between two exchanges. What waits there is the server's goodbye (TLS
// close_notify, FIN) after an idle time-out, or something no request asked for. libcurl itself
// takes such a connection for alive, writes the request on it, and then sends it again on a
// new one (refused in BeforeRequest), so it is never given the chance.
bool KeptConnectionIsQuiet(CURL* curl) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD) {
        return true; // none kept: libcurl connects anew
    }
    pollfd waiting{socket, POLLIN, 0};
    return poll(&waiting, 1, 0) == 0;
}

template <typename T> void SetOption(CURL* curl, CURLoption option, T value) {
    const CURLcode rc = curl_easy_setopt(curl, option, value);
    if (rc != CURLE_OK) {
        throw EAliPayError(WithLibraryText("the HTTPS request could not be set up", "libcurl", curl_easy_strerror(rc)),
                           TErrorKind::NotSent);
    }
}

} // namespace

bool IsHttpsUrl(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    if (url.size() < kScheme.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) {
            return false;
        }
    }
    return true;
}

void TCurlTransport::THandleDeleter::operator()(void* curl) const noexcept {
    curl_easy_cleanup(curl);
}

TCurlTransport::TCurlTransport(TCurlSettings settings) : settings_(std::move(settings)) {}

TCurlTransport::~TCurlTransport() = default;

std::string TCurlTransport::Post(const std::string& url, const std::string& content_type, const std::string& body) {
    THttpAnswer answer = TExchange(url, content_type, body);
    if (answer.status < 200 || answer.status > 299) {
        throw EAliPayError::Http(StatusMessage(answer.status, answer.status_line), answer.status);
    }
    return std::move(answer.body);
}

THttpAnswer TCurlTransport::Probe(const std::string& url) {
    return TExchange(url, "application/x-www-form-urlencoded;charset=utf-8", "");
}

THttpAnswer TCurlTransport::TExchange(const std::string& url, const std::string& content_type,
                                      const std::string& body) {
    InitCurlOnce();
    // A kept handle keeps its connection, TLS session and CA store through the reset; only
    // its options go back to their defaults, and all are set again below.
    TCurlHandle fresh;
    bool reconnect = false;
    if (settings_.keep_alive && kept_) {
        reconnect = !KeptConnectionIsQuiet(kept_.get());
        curl_easy_reset(kept_.get());
    } else if (settings_.keep_alive) {
        kept_.reset(curl_easy_init());
    } else {
        fresh.reset(curl_easy_init());
    }
    CURL* c = settings_.keep_alive ? kept_.get() : fresh.get();
    if (c == nullptr) {
        throw EAliPayError("curl_easy_init failed", TErrorKind::NotSent);
    }

    TSlistHandle headers;
    for (const std::string& line : {"Content-Type: " + content_type, std::string("Expect:")}) {
        curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
        if (appended == nullptr) {
            throw EAliPayError("curl_slist_append failed", TErrorKind::NotSent);
        }
        headers.release();
        headers.reset(appended);
    }

    TCurlAnswer answer;
    char error_buffer[CURL_ERROR_SIZE] = {};
    SetOption(c, CURLOPT_ERRORBUFFER, error_buffer);
    SetOption(c, CURLOPT_URL, url.c_str());
    SetGatewayTls(c, settings_.ca_file, settings_.connect_timeout, settings_.total_timeout,
                  [](CURL* curl, CURLoption option, auto value) { SetOption(curl, option, value); });
    SetOption(c, CURLOPT_POST, 1L);
    SetOption(c, CURLOPT_POSTFIELDS, body.data());
    SetOption(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    SetOption(c, CURLOPT_HTTPHEADER, headers.get());
    // An answer announced larger than the limit is refused before its body is read.
    SetOption(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
    SetOption(c, CURLOPT_WRITEFUNCTION, WriteBody);
    SetOption(c, CURLOPT_WRITEDATA, static_cast<void*>(&answer));
    SetOption(c, CURLOPT_HEADERFUNCTION, WriteHeader);
    SetOption(c, CURLOPT_HEADERDATA, static_cast<void*>(&answer));
    // HTTP/1.1: one request per connection at a time, whose written bytes libcurl reports.
    SetOption(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    SetOption(c, CURLOPT_FORBID_REUSE, settings_.keep_alive ? 0L : 1L);
    // One connection kept; a new one pushes the one it replaces out of the cache, closed.
    SetOption(c, CURLOPT_MAXCONNECTS, 1L);
    SetOption(c, CURLOPT_FRESH_CONNECT, reconnect ? 1L : 0L);
    TAttempts attempts;
    SetOption(c, CURLOPT_VERBOSE, 1L); // what is written reaches CountWritten only so
    SetOption(c, CURLOPT_DEBUGFUNCTION, CountWritten);
    SetOption(c, CURLOPT_DEBUGDATA, static_cast<void*>(&attempts));
    SetOption(c, CURLOPT_PREREQFUNCTION, BeforeRequest);
    SetOption(c, CURLOPT_PREREQDATA, static_cast<void*>(&attempts));

    const CURLcode rc = curl_easy_perform(c);
    if (attempts.refused_resend) {
        throw EAliPayError::Transport("the connection closed before the gateway answered; the request had been sent "
                                      "and was not sent again",
                                      TErrorKind::NoAnswer, TTransportCause::Closed);
    }
    if (answer.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
        throw EAliPayError::Transport("the gateway's answer is larger than 4 MiB: refused", TErrorKind::NotJson,
                                      TTransportCause::TooLarge);
    }
    if (rc != CURLE_OK) {
        std::string message = curl_easy_strerror(rc);
        if (error_buffer[0] != '\0') {
            message += ": ";
            message += error_buffer;
        }
        // Once a byte of the request went out, the gateway may have it, whatever failed after.
        const bool not_sent = attempts.written == 0 && NothingWasSent(c, rc);
        throw EAliPayError::Transport(
            rc == CURLE_GOT_NOTHING
                ? WithLibraryText("the connection closed before any answer came", "libcurl", message)
                : TransportMessage(CauseOf(rc), not_sent, message),
            not_sent ? TErrorKind::NotSent : TErrorKind::NoAnswer, CauseOf(rc));
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t total = 0;
    curl_easy_getinfo(c, CURLINFO_TOTAL_TIME_T, &total);
    return {status, std::move(answer.status_line), std::move(answer.date), std::move(answer.body),
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(total))};
}

} // namespace f2fpay
