// Owned libcurl handles, for the client's transport and for the other parts that speak HTTP
// through libcurl (the CLI's forwarder, the sandbox's notifications). Internal: not installed.
#pragma once

#include <memory>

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

} // namespace f2fpay
