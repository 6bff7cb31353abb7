#include "Listener.h"

#include <mutex>
#include <stdexcept>

#include <curl/curl.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "CurlHandles.h"
#include "Error.h"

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

// POSTs the notification, byte for byte and with its content type, to the shop's endpoint.
TForwardResult Forward(const TListenOptions& options, const std::string& body, const std::string& content_type) {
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
                                                        .timeout_ms = 15000L});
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

} // namespace

struct TNotificationListener::TImpl {
    TImpl(TNotificationVerifier v, TListenOptions o, TEventCallback e)
        : verifier(std::move(v)), options(std::move(o)), on_event(std::move(e)) {}

    TNotificationVerifier verifier;
    TListenOptions options;
    TEventCallback on_event;
    httplib::Server server;
    std::mutex mutex; // guards seen_ids and serialises the reports
    std::set<std::string> seen_ids;
};

TNotificationListener::TNotificationListener(TNotificationVerifier verifier, TListenOptions options,
                                             TEventCallback on_event)
    : impl_(std::make_unique<TImpl>(std::move(verifier), std::move(options), std::move(on_event))) {
    impl_->server.set_payload_max_length(kMaxNotificationBytes);
    impl_->server.set_read_timeout(10, 0);
    impl_->server.Post(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
        const TReply reply = Handle(request.body, request.get_header_value("Content-Type"));
        response.status = reply.status;
        response.set_content(reply.body, reply.content_type.c_str());
    });
}

TNotificationListener::~TNotificationListener() {
    Stop();
}

int TNotificationListener::Bind() {
    const int port = impl_->options.port == 0
                         ? impl_->server.bind_to_any_port("127.0.0.1")
                         : (impl_->server.bind_to_port("127.0.0.1", impl_->options.port) ? impl_->options.port : -1);
    if (port < 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(impl_->options.port));
    }
    return port;
}

void TNotificationListener::Serve() {
    impl_->server.listen_after_bind();
}

void TNotificationListener::Stop() {
    impl_->server.stop();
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
        reply.body = "success";
        if (!impl_->options.forward_url.empty()) {
            const TForwardResult forwarded = Forward(impl_->options, body, content_type);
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
        report["bytes"] = body.size();
        reply.status = 400;
        reply.body = "fail";
    }
    event.json_line = Dump(report);
    std::lock_guard lock(impl_->mutex);
    impl_->on_event(event);
    return reply;
}

} // namespace f2fpay::cli
