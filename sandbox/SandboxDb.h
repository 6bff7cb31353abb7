// What the sandbox keeps across restarts, in one SQLite file (DIR/sandbox.sqlite): its trades
// and their refunds, the precreated orders nobody has scanned yet, the registered applications,
// the clock's offset, and the asynchronous notifications (which orders notify where, and each
// notification with its tries). The store and the notifier work on their copies in memory and
// write every change through here before it counts, each change one transaction.
//
// One sandbox at a time: the file stays locked while its sandbox runs, so that two processes
// never hand out the same money twice.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "NotifyFields.h"
#include "TradeStore.h"

namespace f2fpay::journal {
class TDatabase;
}

namespace f2fpay::sandbox {

inline constexpr const char* kSandboxDbName = "sandbox.sqlite";
// The version of the file's schema (PRAGMA user_version); a file of a newer version is refused.
inline constexpr int kSandboxDbVersion = 3;

// The file cannot be opened, is damaged, is of a newer version, is used by another sandbox,
// or a write failed. what() names the file and says what to do.
class ESandboxDbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A registered application: its RSA public key (PEM) and, in certificate mode, the SN of its
// application certificate.
struct TStoredApp {
    std::string public_key_pem;
    std::optional<std::string> app_cert_sn;
};

struct TStoredTrades {
    std::vector<TTrade> trades;
    std::vector<std::pair<std::string, TPendingOrder>> pending; // by token
};

// Where an order's notifications go: the notify_url of the pay or precreate that made it.
struct TStoredSubscription {
    std::string app_id;
    std::string out_trade_no;
    TNotifyRequest request;
};

// One notification of a change of a trade, its tries so far (in log) and what comes next.
struct TStoredNotification {
    TNotifyLog log;         // log.id: the notifier's own number, in the order they were made
    TNotifyRequest request; // url, charset, sign type, certificate mode
    std::string trade_no;
    std::string event;  // paid, closed, cancelled or refunded
    std::string fields; // the fields without notify_time, sign_type and sign, form-encoded UTF-8
    std::string body;   // the signed body of the latest try as sent; empty before the first
    TTimePoint first_due;
    TTimePoint due; // the next try, for a pending one
};

class TSandboxDb {
public:
    // Opens path, creating it (mode 0600) when missing, and takes it for this process.
    // Throws ESandboxDbError.
    explicit TSandboxDb(std::filesystem::path path);
    ~TSandboxDb();
    TSandboxDb(const TSandboxDb&) = delete;
    TSandboxDb& operator=(const TSandboxDb&) = delete;

    const std::filesystem::path& path() const { return path_; }

    TStoredTrades LoadTrades();
    std::vector<std::pair<std::string, TStoredApp>> LoadApps();
    std::int64_t LoadClockOffset();

    // Writes the trade as it is now, with the refund it has just gained (if any), in one transaction.
    void SaveTrade(const TTrade& trade, const TRefundRecord* added = nullptr);
    void SavePending(const std::string& token, const TPendingOrder& order);
    // Replaces the registered applications with apps, in one transaction.
    void SaveApps(const std::vector<std::pair<std::string, TStoredApp>>& apps);
    // Keeps the larger of the stored offset and seconds: the clock only goes forward.
    void SaveClockOffset(std::int64_t seconds);

    std::vector<TStoredSubscription> LoadSubscriptions();
    // Oldest first, each with its tries in order.
    std::vector<TStoredNotification> LoadNotifications();
    // Where the order's notifications go from now on; without request, nowhere.
    void SaveSubscription(const std::string& app_id, const std::string& out_trade_no, const TNotifyRequest* request);
    // Writes the notification as it is now, its tries included, and forgets the notifications
    // forget (which the notifier no longer keeps), in one transaction.
    void SaveNotification(const TStoredNotification& notification, const std::vector<std::uint64_t>& forget = {});

    // Runs step on the file under the lock, for the tables that others own (the application
    // authorisations of TAppAuth); what: "read" or "write", for the ESandboxDbError.
    void Use(const char* what, const std::function<void(journal::TDatabase&)>& step);

private:
    struct TImpl;
    // Runs one step against the file; its SQLite errors become ESandboxDbError naming the file.
    template <class Step> auto Guarded(const char* what, Step&& step);

    const std::filesystem::path path_;
    std::mutex mutex_;
    std::unique_ptr<TImpl> impl_;
};

} // namespace f2fpay::sandbox
