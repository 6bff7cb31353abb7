#include "BillDownload.h"

#include <curl/curl.h>

#include "AliPay.h"
#include "CurlHandles.h"
#include "Error.h"
#include "Transport.h"

namespace f2fpay {
namespace {

struct TDownload {
    std::string body;
    std::size_t max_bytes = 0;
    bool too_large = false;
};

std::size_t Append(char* data, std::size_t size, std::size_t count, void* user) {
    auto* download = static_cast<TDownload*>(user);
    const std::size_t bytes = size * count;
    if (bytes > download->max_bytes - download->body.size()) {
        download->too_large = true;
        return 0;
    }
    download->body.append(data, bytes);
    return bytes;
}

template <typename T> void Set(CURL* curl, CURLoption option, T value) {
    if (const CURLcode rc = curl_easy_setopt(curl, option, value); rc != CURLE_OK) {
        throw EAliPayError(curl_easy_strerror(rc), TErrorKind::NotSent);
    }
}

bool NotReached(CURLcode rc) {
    switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return true;
    default:
        return false;
    }
}

} // namespace

std::string BillDownloadUrl(const TJson& answer_node) {
    if (answer_node.is_object()) {
        const auto url = answer_node.find("bill_download_url");
        if (url != answer_node.end() && url->is_string() && !url->get<std::string>().empty()) {
            return url->get<std::string>();
        }
    }
    throw EAliPayError("the gateway's answer holds no bill_download_url", TErrorKind::NotJson);
}

std::string DownloadBill(const std::string& url, const TBillDownloadSettings& settings) {
    if (!IsHttpsUrl(url)) {
        throw EAliPayError("the bill's address is not an https:// address: not fetched", TErrorKind::NotSent);
    }
    TCurlHandle curl(curl_easy_init());
    if (!curl) {
        throw EAliPayError("curl_easy_init failed", TErrorKind::NotSent);
    }
    CURL* c = curl.get();
    TDownload download;
    download.max_bytes = settings.max_bytes;
    char error_buffer[CURL_ERROR_SIZE] = {};
    Set(c, CURLOPT_ERRORBUFFER, error_buffer);
    Set(c, CURLOPT_URL, url.c_str());
    SetGatewayTls(c, settings.ca_file, settings.connect_timeout, settings.total_timeout,
                  [](CURL* curl, CURLoption option, auto value) { Set(curl, option, value); });
    Set(c, CURLOPT_HTTPGET, 1L);
    Set(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.max_bytes));
    Set(c, CURLOPT_WRITEFUNCTION, Append);
    Set(c, CURLOPT_WRITEDATA, static_cast<void*>(&download));
    Set(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    const CURLcode rc = curl_easy_perform(c);
    if (download.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
        throw EAliPayError("the bill is larger than the cap of " + std::to_string(settings.max_bytes) +
                           " bytes: refused");
    }
    if (rc != CURLE_OK) {
        std::string message = "the bill could not be fetched: " + std::string(curl_easy_strerror(rc));
        if (error_buffer[0] != '\0') {
            message += ": " + std::string(error_buffer);
        }
        throw EAliPayError(message, NotReached(rc) ? TErrorKind::NotSent : TErrorKind::NoAnswer);
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        std::string text = download.body.substr(0, 200);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        throw EAliPayError::Http("the bill could not be fetched: HTTP " + std::to_string(status) +
                                     (text.empty() ? "" : ": " + text),
                                 status);
    }
    return std::move(download.body);
}

std::string FetchBillArchive(TAliPay& client, const TBillArgs& args, const TBillDownloadSettings& settings) {
    if (!client.Run(TTradeArgs(args))) {
        throw EAliPayError("the gateway's answer was blank", TErrorKind::NoAnswer);
    }
    return DownloadBill(BillDownloadUrl(client.LastAnswer()), settings);
}

} // namespace f2fpay
