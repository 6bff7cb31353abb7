// A local receiver of the gateway's asynchronous notifications, for rehearsing an integration:
// it serves plain HTTP on 127.0.0.1, verifies every notification POSTed to it, reports each as one
// JSON line, answers "success" only to verified ones and can pass them on to the shop's endpoint.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "Notification.h"

namespace f2fpay::journal {
class TJournal;
}

namespace f2fpay::cli {

struct TListenOptions {
    int port = 0;              // 0: a free port
    std::string forward_url{}; // empty: answer the gateway itself
    std::string ca_file{};     // trusted roots for an https forward_url; empty: the system's
    // Where each verified notification is recorded (settling the trade's open rows); none: null.
    journal::TJournal* journal = nullptr;
    // Whether the reports are shown on a terminal: DEL and C1 controls from the notification or
    // the shop's answer are then written as JSON escapes (\u009b), as C0 controls always are.
    bool terminal = false;
};

// Whether url is a whole http:// or https:// URL with a host (no spaces), as --forward takes.
bool IsForwardUrl(const std::string& url);

// What one received notification came to; `json_line` is the report printed for it.
struct TListenEvent {
    bool verified = false;
    bool repeat = false; // a verified notify_id seen before
    std::string json_line;
};

class TNotificationListener {
public:
    using TEventCallback = std::function<void(const TListenEvent&)>;

    TNotificationListener(TNotificationVerifier verifier, TListenOptions options, TEventCallback on_event);
    ~TNotificationListener();
    TNotificationListener(const TNotificationListener&) = delete;
    TNotificationListener& operator=(const TNotificationListener&) = delete;

    // Binds 127.0.0.1 and the port, never sharing it with another listener; returns the port.
    // Throws std::runtime_error naming the port when it is taken.
    int Bind();
    // Serves until Stop() is called (from another thread or a signal watcher).
    void Serve();
    // Stops accepting; a notification being handled is finished and answered first.
    void Stop();

    // The report and the answer for one notification body (also what Serve does per request).
    struct TReply {
        int status = 200;
        std::string content_type = "text/plain";
        std::string body;
    };
    TReply Handle(const std::string& body, const std::string& content_type);
    // The report and the answer for a request refused before it could be verified (status 408,
    // 413, 431...; bytes: the length it announced).
    TReply Refuse(int status, std::size_t bytes);

private:
    // The report's one line, escaped for a terminal when the options say so.
    std::string Report(const nlohmann::ordered_json& report) const;

    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

} // namespace f2fpay::cli
