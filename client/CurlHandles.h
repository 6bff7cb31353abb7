// Owned libcurl handles, for the client's transport and for the other parts that speak HTTP
// through libcurl (the CLI's forwarder, the sandbox's notifications), and the set-up of a POST
// that the last two share. Internal: not installed.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <curl/curl.h>

namespace f2fpay {

struct TCurlDeleter {
    void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};
using TCurlHandle = std::unique_ptr<CURL, TCurlDeleter>;

struct TSlistDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using TSlistHandle = std::unique_ptr<curl_slist, TSlistDeleter>;

struct TCurlUrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using TCurlUrlHandle = std::unique_ptr<CURLU, TCurlUrlDeleter>;

// A text that libcurl allocated (curl_url_get and friends).
struct TCurlTextDeleter {
    void operator()(char* text) const noexcept { curl_free(text); }
};
using TCurlText = std::unique_ptr<char, TCurlTextDeleter>;

// One POST of a body to a URL. The body is not copied: it must outlive the transfer.
struct TPostSetup {
    const std::string& url;
    std::string_view body;
    std::string_view content_type;
    curl_write_callback write; // receives the answer's body
    void* write_data;
    long connect_timeout_ms;
    long timeout_ms;
    const char* extra_header = nullptr; // one more header line ("Name: value"), if any
};

// The TLS rules of every exchange with the gateway and of every file fetched from it: https only,
// also where a server points elsewhere, and no redirect followed; TLS 1.2; the peer's certificate
// and host name verified against ca_file (empty: the system's trusted roots); within the two time
// limits; without signals. set(curl, option, value) sets one option (and says how a failure is
// reported).
template <class TSet>
void SetGatewayTls(CURL* curl, const std::string& ca_file, std::chrono::milliseconds connect_timeout,
                   std::chrono::milliseconds total_timeout, const TSet& set) {
    set(curl, CURLOPT_PROTOCOLS_STR, "https");
    set(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(curl, CURLOPT_FOLLOWLOCATION, 0L);
    set(curl, CURLOPT_NOSIGNAL, 1L);
    set(curl, CURLOPT_SSLVERSION,
        static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
    set(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    set(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file.empty()) {
        set(curl, CURLOPT_CAINFO, ca_file.c_str());
    }
    set(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
    set(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout.count()));
}

// Sets curl up to POST post.body to post.url, over http or https only, with its Content-Type
// and without "Expect: 100-continue", within the two time limits and without signals. Returns
// the list of header lines, which must outlive the transfer.
[[nodiscard]] inline TSlistHandle SetUpPost(CURL* curl, const TPostSetup& post) {
    TSlistHandle headers(curl_slist_append(nullptr, ("Content-Type: " + std::string(post.content_type)).c_str()));
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    if (post.extra_header != nullptr) {
        headers.reset(curl_slist_append(headers.release(), post.extra_header));
    }
    curl_easy_setopt(curl, CURLOPT_URL, post.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post.body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, post.write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, post.write_data);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, post.connect_timeout_ms);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, post.timeout_ms);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    return headers;
}

} // namespace f2fpay
