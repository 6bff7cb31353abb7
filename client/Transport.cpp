#include "Transport.h"

#include <cctype>
#include <memory>
#include <mutex>
#include <optional>

#include <curl/curl.h>

#include "Error.h"

namespace f2fpay {
namespace {

struct CurlDeleter {
    void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using SlistHandle = std::unique_ptr<curl_slist, SlistDeleter>;

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw EAliPayError("curl_global_init failed", TErrorKind::NotSent);
        }
    });
}

struct Answer {
    std::string body;
    std::string status_line; // the last "HTTP/..." line of the headers
    std::string date;        // the value of the last answer's Date header
    bool too_large = false;  // the body went past kMaxAnswerBytes and was not read on
    std::chrono::milliseconds elapsed{0};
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
    auto* answer = static_cast<Answer*>(user);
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
    auto* answer = static_cast<Answer*>(user);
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

template <typename T> void SetOption(CURL* curl, CURLoption option, T value) {
    const CURLcode rc = curl_easy_setopt(curl, option, value);
    if (rc != CURLE_OK) {
        throw EAliPayError(curl_easy_strerror(rc), TErrorKind::NotSent);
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

TCurlTransport::TCurlTransport(TCurlSettings settings) : settings_(std::move(settings)) {}

namespace {

// The whole exchange: one POST of body to url with the settings; the answer, whatever its
// status, is returned with that status. Throws EAliPayError when no answer comes.
long Perform(const TCurlSettings& settings, const std::string& url, const std::string& content_type,
             const std::string& body, Answer& answer) {
    InitCurlOnce();
    CurlHandle curl(curl_easy_init());
    if (!curl) {
        throw EAliPayError("curl_easy_init failed", TErrorKind::NotSent);
    }
    CURL* c = curl.get();

    SlistHandle headers;
    for (const std::string& line : {"Content-Type: " + content_type, std::string("Expect:")}) {
        curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
        if (appended == nullptr) {
            throw EAliPayError("curl_slist_append failed", TErrorKind::NotSent);
        }
        headers.release();
        headers.reset(appended);
    }

    char error_buffer[CURL_ERROR_SIZE] = {};
    SetOption(c, CURLOPT_ERRORBUFFER, error_buffer);
    SetOption(c, CURLOPT_URL, url.c_str());
    // HTTPS only, also where a server points elsewhere; and a redirect is never followed.
    SetOption(c, CURLOPT_PROTOCOLS_STR, "https");
    SetOption(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    SetOption(c, CURLOPT_FOLLOWLOCATION, 0L);
    SetOption(c, CURLOPT_NOSIGNAL, 1L);
    SetOption(c, CURLOPT_POST, 1L);
    SetOption(c, CURLOPT_POSTFIELDS, body.data());
    SetOption(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    SetOption(c, CURLOPT_HTTPHEADER, headers.get());
    SetOption(c, CURLOPT_SSLVERSION,
              static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
    SetOption(c, CURLOPT_SSL_VERIFYPEER, 1L);
    SetOption(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.ca_file.empty()) {
        SetOption(c, CURLOPT_CAINFO, settings.ca_file.c_str());
    }
    SetOption(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
    SetOption(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_timeout.count()));
    // An answer announced larger than the limit is refused before its body is read.
    SetOption(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
    SetOption(c, CURLOPT_WRITEFUNCTION, WriteBody);
    SetOption(c, CURLOPT_WRITEDATA, static_cast<void*>(&answer));
    SetOption(c, CURLOPT_HEADERFUNCTION, WriteHeader);
    SetOption(c, CURLOPT_HEADERDATA, static_cast<void*>(&answer));

    const CURLcode rc = curl_easy_perform(c);
    if (answer.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
        throw EAliPayError("the gateway's answer is larger than 4 MiB: refused", TErrorKind::NotJson);
    }
    if (rc != CURLE_OK) {
        std::string message = curl_easy_strerror(rc);
        if (error_buffer[0] != '\0') {
            message += ": ";
            message += error_buffer;
        }
        throw EAliPayError(message, NothingWasSent(c, rc) ? TErrorKind::NotSent : TErrorKind::NoAnswer);
    }
    curl_off_t total = 0;
    curl_easy_getinfo(c, CURLINFO_TOTAL_TIME_T, &total);
    answer.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(total));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

} // namespace

std::string TCurlTransport::Post(const std::string& url, const std::string& content_type, const std::string& body) {
    Answer answer;
    const long status = Perform(settings_, url, content_type, body, answer);
    if (status < 200 || status > 299) {
        throw EAliPayError::Http(StatusMessage(status, answer.status_line), status);
    }
    return std::move(answer.body);
}

TProbeAnswer TCurlTransport::Probe(const std::string& url) {
    Answer answer;
    const long status = Perform(settings_, url, "application/x-www-form-urlencoded;charset=utf-8", "", answer);
    return {status, std::move(answer.date), std::move(answer.body), answer.elapsed};
}

} // namespace f2fpay
