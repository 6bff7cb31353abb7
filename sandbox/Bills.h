// The sandbox's bills (对账单): alipay.data.dataservice.bill.downloadurl.query answers the
// address of a zip archive on the sandbox's own site, made from the store at that moment and
// good for 30 seconds of sandbox time; GET /bill/TOKEN serves it. A day is a day of Beijing
// time (UTC+8); today's bill and the current month's do not exist yet, as at the gateway.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "Clock.h"
#include "Gateway.h"
#include "Protocol.h"
#include "TradeStore.h"

namespace f2fpay::sandbox {

inline constexpr const char* kBillMethod = "alipay.data.dataservice.bill.downloadurl.query";
inline constexpr std::chrono::seconds kBillUrlLifetime{30};
// At most this many addresses are kept (served or expired); the oldest goes first.
inline constexpr std::size_t kMaxBillUrls = 64;

class TBills {
public:
    // site: "https://127.0.0.1:PORT". store must outlive this.
    TBills(std::string site, TClock clock, TTradeStore& store);

    // The answer node of a bill request of app_id with its biz_content.
    TJson DownloadUrl(const std::string& app_id, const TJson& biz);
    // GET /bill/TOKEN: the archive, 410 once its time is over, 404 for an unknown token.
    THttpAnswer Fetch(const std::string& token);

    // The archive of app_id's bill of bill_type for the day "yyyy-MM-dd" or month "yyyy-MM", as
    // the store holds it now. The same store gives the same bytes.
    std::string Archive(const std::string& app_id, const std::string& bill_type, const std::string& bill_date);

private:
    struct TIssued {
        std::string archive;
        TTimePoint expires_at;
        std::uint64_t order = 0;
    };
    const std::string site_;
    const TClock clock_;
    TTradeStore& store_;
    std::mutex mutex_;
    std::map<std::string, TIssued> issued_; // by token
    std::uint64_t issued_count_ = 0;
};

} // namespace f2fpay::sandbox
