#include "Listener.h"

#include <cstring>
#include <mutex>
#include <stdexcept>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "CurlHandles.h"
#include "Error.h"
#include "Journal.h"
#include "PlainHttpServer.h"
#include "TerminalText.h"
#include "Wording.h"

namespace f2fpay::cli {
namespace {

using TOrderedJson = nlohmann::ordered_json;

// The largest answer read back from the shop's endpoint.
constexpr std::size_t kMaxForwardAnswer = 64 * 1024;

size_t CollectAnswer(char* data, size_t size, size_t count, void* user) {
    auto* answer = static_cast<std::string*>(user);
    const size_t bytes = size * count;
    if (answer->size() + bytes > kMaxForwardAnswer) {
        return 0; // ends the transfer with CURLE_WRITE_ERROR
    }
    answer->append(data, bytes);
    return bytes;
}

struct TForwardResult {
    bool delivered = false;
    long status = 0;
    std::string answer;
    std::string error;
};

// POSTs the notification, byte for byte and with its content type, to the shop's endpoint; a
// notification whose notify_id was seen before is marked with the header X-F2fpay-Repeat: 1.
TForwardResult Forward(const TListenOptions& options, const std::string& body, const std::string& content_type,
                       bool repeat) {
    TForwardResult result;
    TCurlHandle curl(curl_easy_init());
    if (!curl) {
        result.error = "curl_easy_init failed";
        return result;
    }
    const TSlistHandle headers = SetUpPost(curl.get(), {.url = options.forward_url,
                                                        .body = body,
                                                        .content_type = content_type,
                                                        .write = CollectAnswer,
                                                        .write_data = &result.answer,
                                                        .connect_timeout_ms = 5000L,
                                                        .timeout_ms = 15000L,
                                                        .extra_header = repeat ? "X-F2fpay-Repeat: 1" : nullptr});
    if (!options.ca_file.empty()) {
        curl_easy_setopt(curl.get(), CURLOPT_CAINFO, options.ca_file.c_str());
    }
    const CURLcode code = curl_easy_perform(curl.get());
    if (code != CURLE_OK) {
        result.error = curl_easy_strerror(code);
        return result;
    }
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &result.status);
    result.delivered = true;
    return result;
}

std::string Dump(const TOrderedJson& json) {
    return json.dump(-1, ' ', false, TOrderedJson::error_handler_t::replace);
}

// The listener's limits: a notification's 64 KiB (announced or chunked), the head's 16 KiB, a
// deadline per request, and enough workers that idle or trickling connections leave room.
http::THttpLimits ListenerLimits() {
    http::THttpLimits limits;
    limits.max_body_bytes = kMaxNotificationBytes;
    limits.chunked_bodies = true;
    limits.max_connections = 256;
    return limits;
}

// Why a request was refused before it could be verified, in the report's words.
std::string RefusalReason(int status) {
    switch (status) {
    case 408:
        return "the request was not received whole within 10 s";
    case 413:
        return "the notification is larger than 64 KiB";
    case 431:
        return "the request's head is larger than 16 KiB";
    case 405:
        return "only POST is accepted";
    default:
        return std::string("the request is not valid HTTP (") + http::Reason(status) + ")";
    }
}

// A verified notification as a journal row: a look at the trade's state, which settles the
// trade's open rows as a query's answer does (a QR order paid, a trade closed).
void Record(journal::TJournal& journal, const std::string& app_id, const TNotification& notification) {
    const journal::TTicket ticket = journal.Begin({.gateway = "notification",
                                                   .app_id = app_id,
                                                   .operation = "alipay.trade.query",
                                                   .out_trade_no = notification.Field("out_trade_no"),
                                                   .trade_no = notification.Field("trade_no"),
                                                   .amount = notification.Field("total_amount")});
    TOrderedJson fields = TOrderedJson::object();
    for (const auto& [name, value] : notification.fields) {
        if (name != "sign") {
            fields[name] = value;
        }
    }
    journal.Complete(ticket, {.state = journal::EState::Answered,
                              .code = "10000",
                              .msg = "notification " + notification.Field("notify_id"),
                              .trade_status = notification.Field("trade_status"),
                              .out_trade_no = notification.Field("out_trade_no"),
                              .trade_no = notification.Field("trade_no"),
                              .answer = Dump(fields)});
}

} // namespace

bool IsForwardUrl(const std::string& url) {
    std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return false;
    }
    char* scheme = nullptr;
    char* host = nullptr;
    const bool ok = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                    curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
                    (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0) && host[0] != '\0' &&
                    url.find_first_of(" \t\r\n") == std::string::npos;
    curl_free(scheme);
    curl_free(host);
    return ok;
}

struct TNotificationListener::TImpl {
    TImpl(TNotificationVerifier v, TListenOptions o, TEventCallback e, TNotificationListener& owner)
        : verifier(std::move(v)), options(std::move(o)), on_event(std::move(e)),
          server(
              ListenerLimits(),
              [&owner](const httplib::Request& request, httplib::Response& response) {
                  const TReply reply = request.method == "POST"
                                           ? owner.Handle(request.body, request.get_header_value("Content-Type"))
                                           : owner.Refuse(405, request.body.size());
                  response.status = reply.status;
                  response.set_content(reply.body, reply.content_type.c_str());
              },
              [&owner](int status, const httplib::Request& request) {
                  owner.Refuse(status, request.get_header_value<std::uint64_t>("Content-Length"));
              }) {}

    TNotificationVerifier verifier;
    TListenOptions options;
    TEventCallback on_event;
    http::TPlainHttpServer server;
    std::mutex mutex; // guards seen_ids and serialises the reports
    std::set<std::string> seen_ids;
};

TNotificationListener::TNotificationListener(TNotificationVerifier verifier, TListenOptions options,
                                             TEventCallback on_event)
    : impl_(std::make_unique<TImpl>(std::move(verifier), std::move(options), std::move(on_event), *this)) {}

TNotificationListener::~TNotificationListener() {
    Stop();
}

int TNotificationListener::Bind() {
    const int port = impl_->server.Bind(impl_->options.port);
    if (port < 0) {
        const int error = errno;
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(impl_->options.port) + ": " +
                                 (error == EADDRINUSE ? std::string("the port is in use") : std::strerror(error)));
    }
    return port;
}

void TNotificationListener::Serve() {
    impl_->server.Run();
}

void TNotificationListener::Stop() {
    impl_->server.Stop();
}

std::string TNotificationListener::Report(const nlohmann::ordered_json& report) const {
    const std::string line = Dump(report);
    return impl_->options.terminal ? EscapeJsonControls(line) : line;
}

TNotificationListener::TReply TNotificationListener::Refuse(int status, std::size_t bytes) {
    TOrderedJson report;
    report["verified"] = false;
    report["reason"] = RefusalReason(status);
    report["status"] = status;
    report["bytes"] = bytes;
    TListenEvent event;
    event.json_line = Report(report);
    std::lock_guard lock(impl_->mutex);
    impl_->on_event(event);
    return {.status = status, .body = "fail"};
}

TNotificationListener::TReply TNotificationListener::Handle(const std::string& body, const std::string& content_type) {
    TListenEvent event;
    TOrderedJson report;
    TReply reply;
    try {
        const TNotification notification = impl_->verifier.Verify(body, content_type);
        event.verified = true;
        const std::string notify_id = notification.Field("notify_id");
        {
            std::lock_guard lock(impl_->mutex);
            event.repeat = !notify_id.empty() && !impl_->seen_ids.insert(notify_id).second;
        }
        report["verified"] = true;
        report["repeat"] = event.repeat;
        for (const char* name : {"notify_id", "notify_type", "out_trade_no", "trade_status"}) {
            report[name] = notification.Field(name);
        }
        TOrderedJson fields = TOrderedJson::object();
        for (const auto& [name, value] : notification.fields) {
            fields[name] = value;
        }
        report["fields"] = std::move(fields);
        if (impl_->options.journal != nullptr) {
            Record(*impl_->options.journal, notification.Field("app_id"), notification);
        }
        reply.body = "success";
        if (!impl_->options.forward_url.empty()) {
            const TForwardResult forwarded = Forward(impl_->options, body, content_type, event.repeat);
            if (forwarded.delivered) {
                report["forward"] = {{"status", forwarded.status}, {"answer", forwarded.answer}};
                reply.status = static_cast<int>(forwarded.status);
                reply.body = forwarded.answer;
            } else {
                // The shop never saw it: the gateway must send it again.
                report["forward"] = {{"error", forwarded.error}};
                reply.status = 502;
                reply.body = "fail";
            }
        }
    } catch (const EAliPayError& e) {
        report["verified"] = false;
        report["reason"] = e.what();
        report["english"] = EnglishLine(e);
        report["bytes"] = body.size();
        reply.status = 400;
        reply.body = "fail";
    }
    event.json_line = Report(report);
    std::lock_guard lock(impl_->mutex);
    impl_->on_event(event);
    return reply;
}

} // namespace f2fpay::cli
