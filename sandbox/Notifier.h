// The sandbox's asynchronous notifications: for trades whose pay or precreate request carried a
// notify_url, each change of state is POSTed to it from background workers (so that a slow
// receiver never slows the gateway's answers, and one receiver is tried by one worker at a time,
// so that it cannot hold the others' notifications), signed as the gateway signs them, and sent again
// on the gateway's schedule until the receiver answers "success". The schedule runs on sandbox
// time, so that POST /sandbox/clock brings the next try forward. With a TSandboxDb, where orders
// notify and every notification with its tries are written through to it, and a new notifier
// goes on from what it holds.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "CertApps.h"
#include "Keys.h"
#include "NotifyFields.h"
#include "SandboxDb.h"
#include "TradeStore.h"

namespace f2fpay::sandbox {

// When the tries after the first are due, counted from the first: 4 min, then 10 min, 10 min,
// 1 h, 2 h, 6 h and 15 h after the one before (8 tries in about 25 hours).
inline constexpr std::chrono::minutes kNotifyRetryGaps[] = {
    std::chrono::minutes(4), std::chrono::minutes(10), std::chrono::minutes(10), std::chrono::hours(1),
    std::chrono::hours(2),   std::chrono::hours(6),    std::chrono::hours(15),
};
inline constexpr std::size_t kNotifyMaxTries = std::size(kNotifyRetryGaps) + 1;

// How many tries may be in flight at once, each to another receiver.
inline constexpr std::size_t kNotifyWorkers = 4;

struct TNotifierOptions {
    // Notify any host, not only loopback addresses (127.0.0.0/8, ::1, localhost).
    bool any_host = false;
    std::chrono::milliseconds connect_timeout{3000};
    std::chrono::milliseconds answer_timeout{10000}; // the whole try, connection included
    std::size_t max_pending = 1000;                  // notifications waiting for their next try
};

class TNotifier {
public:
    // key signs for applications in public key mode; certs (which must outlive the notifier),
    // when given, supplies the gateway certificate's key for applications in certificate mode.
    // With db (which must outlive the notifier), it starts from what db holds: the notifications
    // still waiting are tried again at their next time, one whose try was cut short by the end
    // of the sandbox counts that try as one without an answer.
    TNotifier(TNotifierOptions options, TClock clock, TPKey key, const TCertApps* certs, TSandboxDb* db = nullptr);
    ~TNotifier(); // Stop()
    TNotifier(const TNotifier&) = delete;
    TNotifier& operator=(const TNotifier&) = delete;

    // Starts the kNotifyWorkers workers. tick, if given, is called by one of them every few seconds
    // without any lock of the notifier held (the server settles the trades whose time has run out with it).
    void Start(std::function<void()> tick = {});
    // Ends the workers: the tries in flight are cut short. Thread-safe; idempotent.
    void Stop();

    // A pay or precreate request of app_id made the order out_trade_no: its notifications go to
    // request's notify_url from now on (without request, nowhere). A notify_url that may not be
    // notified is refused here, with a line on standard error.
    void Subscribe(const std::string& app_id, const std::string& out_trade_no,
                   const std::optional<TNotifyRequest>& request);
    // The store's observer: queues the notification of a subscribed trade. Quick, never blocks on
    // the network.
    void OnChange(const TTradeChange& change);
    // The sandbox's clock moved: tries that are now due go out.
    void Wake();

    // POST /sandbox/next-notifications: fault=tampered|twice, count=N (default 1, at most
    // 1000; 0 clears). Returns the error text for a bad form, empty on success.
    std::string ApplyPlanForm(std::string_view body);

    // Copies of the logs of one trade, oldest first.
    std::vector<TNotifyLog> LogsOf(const std::string& app_id, const std::string& out_trade_no) const;
    // Copies of the newest count logs, newest first.
    std::vector<TNotifyLog> Recent(std::size_t count) const;

    // Why url may not be notified ("" when it may): not http or https, or (without any_host) not
    // a loopback address.
    static std::string RefusalOf(const std::string& url, bool any_host);

private:
    // A notification as kept, with its fields taken apart.
    struct TEntry : TStoredNotification {
        TFormFields form;
        bool in_flight = false;
    };
    struct TDeliveryOutcome {
        bool success = false;
        std::vector<TNotifyTry> tries;
    };

    void Load();
    void Work(bool ticks);
    // The pending entry due first whose receiver no worker is trying now.
    TEntry* NextDue();
    // The body of the entry's next try, signed now.
    std::string SignedBody(const TEntry& entry) const;
    TDeliveryOutcome Deliver(const TEntry& entry, const std::string& body);
    TNotifyTry PostOnce(const std::string& url, const std::string& body, const std::string& content_type);
    // Adds the outcome's tries to entry and settles what comes next; true when it is done or
    // given up.
    static bool Apply(TEntry& entry, TDeliveryOutcome outcome);
    void Record(std::uint64_t id, TDeliveryOutcome outcome);
    void AddEntry(TEntry entry);
    // Writes entry (and forgets the entries forget) through to the database, if any; false,
    // with a line on standard error, when that failed.
    bool Keep(const TEntry& entry, const std::vector<std::uint64_t>& forget = {});

    const TNotifierOptions options_;
    const TClock clock_;
    TPKey key_;
    const TCertApps* certs_;
    TSandboxDb* const db_;
    std::function<void()> tick_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<bool> stopping_{false}; // also read by a try in flight, which it cuts short
    std::mutex join_mutex_;             // Stop may be called from two threads at once
    std::vector<std::thread> workers_;
    std::set<std::string> busy_receivers_; // the receivers of the tries in flight
    std::map<std::pair<std::string, std::string>, TNotifyRequest> subscriptions_;
    std::map<std::uint64_t, TEntry> entries_; // by id, oldest first
    std::uint64_t next_id_ = 1;
    std::size_t pending_ = 0;
    int tampered_left_ = 0;
    int twice_left_ = 0;
};

// The section of a buyer's page that lists notifications and their tries (HTML-escaped).
std::string RenderNotifyLogs(const std::vector<TNotifyLog>& logs);

} // namespace f2fpay::sandbox
