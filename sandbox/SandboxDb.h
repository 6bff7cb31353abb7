// What the sandbox keeps across restarts, in one SQLite file (DIR/sandbox.sqlite): its trades
// and their refunds, the precreated orders nobody has scanned yet, the registered applications
// and the clock's offset. The store works on its copy in memory and writes every change through
// here before it answers, each change one transaction.
//
// One sandbox at a time: the file stays locked while its sandbox runs, so that two processes
// never hand out the same money twice.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TradeStore.h"

namespace f2fpay::sandbox {

inline constexpr const char* kSandboxDbName = "sandbox.sqlite";
// The version of the file's schema (PRAGMA user_version); a file of a newer version is refused.
inline constexpr int kSandboxDbVersion = 1;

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

private:
    struct TImpl;
    // Runs one step against the file; its SQLite errors become ESandboxDbError naming the file.
    template <class Step> auto Guarded(const char* what, Step&& step);

    const std::filesystem::path path_;
    std::mutex mutex_;
    std::unique_ptr<TImpl> impl_;
};

} // namespace f2fpay::sandbox
