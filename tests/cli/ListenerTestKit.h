// A notification listener serving on a free port in its own thread for a test, stopped on
// destruction, with the events it reported and a client that POSTs to it.
#pragma once

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

#include "Listener.h"
#include "NotificationSamples.h"

namespace f2fpay::cli {

inline constexpr const char* kForm = "application/x-www-form-urlencoded; charset=utf-8";

class RunningListener {
public:
    explicit RunningListener(TListenOptions options = {})
        : listener_(
              TNotificationVerifier(f2fpay::testing::kNotifyAppId, f2fpay::testing::TestKeys().gateway.public_file),
              std::move(options), [this](const TListenEvent& event) {
                  std::lock_guard lock(mutex_);
                  events_.push_back(event);
              }) {
        port_ = listener_.Bind();
        thread_ = std::thread([this] { listener_.Serve(); });
    }
    ~RunningListener() {
        listener_.Stop();
        thread_.join();
    }
    // POSTs body to /notify; the answer must come within timeout.
    httplib::Result Post(const std::string& body, const char* content_type = kForm,
                         std::chrono::seconds timeout = std::chrono::seconds(20)) {
        httplib::Client client("127.0.0.1", port_);
        client.set_connection_timeout(timeout);
        client.set_read_timeout(timeout);
        client.set_write_timeout(timeout);
        return client.Post("/notify", body, content_type);
    }
    std::vector<TListenEvent> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    int port() const { return port_; }

private:
    std::mutex mutex_;
    std::vector<TListenEvent> events_;
    TNotificationListener listener_;
    int port_ = -1;
    std::thread thread_;
};

} // namespace f2fpay::cli
