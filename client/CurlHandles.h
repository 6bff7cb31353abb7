// Owned libcurl handles, for the client's transport and for the other parts that speak HTTP
// through libcurl (the CLI's forwarder, the sandbox's notifications), and the set-up of a POST
// that the last two share. Internal: not installed.
#pragma once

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
