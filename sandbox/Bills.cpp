// A bill as the platform's documents show it: a zip of CSV files in GBK, the details
// (业务明细) of every payment and refund completed in the period and their summary by store
// (业务明细(汇总)), each table between '#' comment lines.
#include "Bills.h"

#include <algorithm>
#include <limits>
#include <tuple>
#include <vector>

#include "Bill.h"
#include "BillZip.h"
#include "BizFields.h"
#include "Charset.h"
#include "Money.h"
#include "Pages.h"
#include "SandboxTime.h"

namespace f2fpay::sandbox {
namespace {

// One line of the details, in the columns' order.
struct TLine {
    std::string finished; // sorts the lines
    std::string trade_no;
    std::vector<std::string> fields;
    std::string store_id;
    bool refund = false;
    TCents total = 0;
};

std::string CsvLine(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        line += (i ? "," : "") + BillCsvField(fields[i]);
    }
    return line + "\r\n";
}

std::string Header(const std::vector<std::string_view>& columns) {
    return CsvLine(std::vector<std::string>(columns.begin(), columns.end()));
}

// "2027-01-02" -> "2027年01月02日 00:00:00"
std::string ChineseDay(const std::string& day) {
    return day.substr(0, 4) + "年" + day.substr(5, 2) + "月" + day.substr(8, 2) + "日 00:00:00";
}

// The day after "yyyy-MM-dd", or the first day of the month after "yyyy-MM".
std::string PeriodEnd(const std::string& date) {
    const int year = std::stoi(date.substr(0, 4));
    const unsigned month = static_cast<unsigned>(std::stoi(date.substr(5, 2)));
    std::chrono::sys_days next;
    if (date.size() == 7) {
        next = std::chrono::sys_days(
            std::chrono::year_month_day(std::chrono::year(year), std::chrono::month(month), std::chrono::day(1)) +
            std::chrono::months(1));
    } else {
        next = std::chrono::sys_days(std::chrono::year_month_day(std::chrono::year(year), std::chrono::month(month),
                                                                 std::chrono::day(std::stoi(date.substr(8, 2))))) +
               std::chrono::days(1);
    }
    const std::chrono::year_month_day ymd(next);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return text;
}

std::string Account(const std::string& app_id) {
    return "2088" + (app_id.size() >= 12 ? app_id.substr(app_id.size() - 12) : app_id);
}

std::string Comments(const std::string& title, const std::string& account, const std::string& date) {
    const std::string from = date.size() == 7 ? date + "-01" : date;
    return "#" + title + "\r\n#账号:[" + account + "]\r\n#起始日期:[" + ChineseDay(from) + "]   终止日期:[" +
           ChineseDay(PeriodEnd(date)) + "]\r\n";
}

std::string Rule(const std::string& title) {
    return "#-----------------------------------------" + title + "----------------------------------------\r\n";
}

std::vector<TLine> Lines(const std::vector<TTrade>& trades, const std::string& app_id, const std::string& date) {
    std::vector<TLine> lines;
    const auto in_period = [&](const std::string& stamp) { return stamp.compare(0, date.size(), date) == 0; };
    for (const TTrade& trade : trades) {
        if (trade.app_id != app_id) {
            continue;
        }
        const auto line = [&](bool refund, const std::string& finished, TCents amount,
                              const std::string& out_request_no, const std::string& memo) {
            const std::string money = FormatSignedAmount(refund ? -amount : amount);
            const std::string zero = "0.00";
            lines.push_back({finished,
                             trade.trade_no,
                             {trade.trade_no,
                              trade.out_trade_no,
                              refund ? "退款" : "交易",
                              trade.subject,
                              trade.gmt_create,
                              finished,
                              trade.store_id,
                              "",
                              trade.operator_id,
                              trade.terminal_id,
                              trade.buyer_logon_id,
                              money,
                              money,
                              zero,
                              zero,
                              zero,
                              zero,
                              zero,
                              "",
                              zero,
                              zero,
                              out_request_no,
                              zero,
                              zero,
                              memo},
                             trade.store_id,
                             refund,
                             refund ? -amount : amount});
        };
        if (!trade.gmt_payment.empty() && in_period(trade.gmt_payment)) {
            line(false, trade.gmt_payment, trade.total, "", "");
        }
        for (const TRefundRecord& refund : trade.refunds) {
            if (!refund.gmt_refund_pay.empty() && in_period(refund.gmt_refund_pay)) {
                line(true, refund.gmt_refund_pay, refund.amount, refund.out_request_no, refund.refund_reason);
            }
        }
    }
    std::sort(lines.begin(), lines.end(), [](const TLine& a, const TLine& b) {
        return std::tie(a.finished, a.trade_no, a.refund) < std::tie(b.finished, b.trade_no, b.refund);
    });
    return lines;
}

std::string Summary(const std::vector<TLine>& lines) {
    struct TStore {
        std::int64_t trades = 0, refunds = 0;
        TCents total = 0;
    };
    std::map<std::string, TStore> stores;
    TStore all;
    for (const TLine& line : lines) {
        for (TStore* store : {&stores[line.store_id], &all}) {
            (line.refund ? store->refunds : store->trades) += 1;
            store->total += line.total;
        }
    }
    std::string text;
    const auto row = [&](const std::string& id, const TStore& store) {
        const std::string money = FormatSignedAmount(store.total);
        text += CsvLine({id, "", std::to_string(store.trades), std::to_string(store.refunds), "0", money, money, "0.00",
                         "0.00", "0.00", "0.00", "0.00", money});
    };
    for (const auto& [id, store] : stores) {
        row(id, store);
    }
    row("合计", all);
    return text;
}

// The account's fund movements: an income line per payment and an expense line per refund,
// with the balance after each, from the start of the period.
std::string FundMovements(const std::vector<TLine>& lines, const std::string& account, const std::string& date) {
    static const std::vector<std::string_view> columns = {
        "账务流水号",      "业务流水号",      "商户订单号",     "商品名称", "发生时间", "对方账号",
        "收入金额（+元）", "支出金额（-元）", "账户余额（元）", "交易渠道", "业务类型", "备注"};
    std::string text = Comments("支付宝账务明细查询", account, date) + Rule("账务明细列表") + Header(columns);
    TCents balance = 0;
    std::size_t serial = 0;
    for (const TLine& line : lines) {
        balance += line.total;
        text += CsvLine({std::to_string(++serial), line.trade_no, line.fields[1], line.fields[3], line.finished,
                         line.fields[10], line.refund ? "" : FormatAmount(line.total),
                         line.refund ? FormatSignedAmount(line.total) : "", FormatSignedAmount(balance), "支付宝",
                         line.refund ? "交易退款" : "在线支付", line.fields[24]});
    }
    return text + Rule("账务明细列表结束") + "#导出时间:[" + ChineseDay(PeriodEnd(date)) + "]\r\n";
}

bool IsDay(const std::string& date) {
    return date.size() == 10 && ParseBeijingTime(date + " 00:00:00").has_value();
}

bool IsMonth(const std::string& date) {
    return date.size() == 7 && ParseBeijingTime(date + "-01 00:00:00").has_value();
}

std::string StringMember(const TJson& biz, const char* name) {
    const auto found = biz.find(name);
    return found != biz.end() && found->is_string() ? found->get<std::string>() : std::string();
}

} // namespace

TBills::TBills(std::string site, TClock clock, TTradeStore& store)
    : site_(std::move(site)), clock_(std::move(clock)), store_(store) {}

std::string TBills::Archive(const std::string& app_id, const std::string& bill_type, const std::string& bill_date) {
    const TTradePage all = store_.Trades(0, std::numeric_limits<std::size_t>::max());
    const std::vector<TLine> lines = Lines(all.trades, app_id, bill_date);
    const std::string account = Account(app_id);
    std::string compact = bill_date;
    compact.erase(std::remove(compact.begin(), compact.end(), '-'), compact.end());
    const std::string prefix = account + "_" + compact;
    if (bill_type == "signcustomer") {
        return WriteZip({{prefix + "_账务明细.csv", Utf8ToGbk(FundMovements(lines, account, bill_date))}});
    }
    std::string details =
        Comments("支付宝业务明细查询", account, bill_date) + Rule("业务明细列表") + Header(BillDetailColumns());
    for (const TLine& line : lines) {
        details += CsvLine(line.fields);
    }
    const std::string exported = "#导出时间:[" + ChineseDay(PeriodEnd(bill_date)) + "]\r\n";
    details += Rule("业务明细列表结束") + exported;
    const std::string summary = Comments("支付宝业务汇总查询", account, bill_date) + Rule("业务汇总列表") +
                                Header(BillSummaryColumns()) + Summary(lines) + Rule("业务汇总列表结束") + exported;
    return WriteZip(
        {{prefix + "_业务明细.csv", Utf8ToGbk(details)}, {prefix + "_业务明细(汇总).csv", Utf8ToGbk(summary)}});
}

TJson TBills::DownloadUrl(const std::string& app_id, const TJson& biz) {
    const std::string bill_type = StringMember(biz, "bill_type");
    const std::string bill_date = StringMember(biz, "bill_date");
    if (bill_type != "trade" && bill_type != "signcustomer") {
        throw TBusinessError{BusinessFailed("isp.invalid_arguments", "参数不合法：bill_type")};
    }
    if (!IsDay(bill_date) && !IsMonth(bill_date)) {
        throw TBusinessError{BusinessFailed("isp.invalid_arguments", "参数不合法：bill_date")};
    }
    // Today's bill and the current month's are not made yet; neither is a later one.
    const TTimePoint now = clock_();
    const std::string today = BeijingStamp(now).substr(0, 10);
    if (bill_date.compare(0, bill_date.size(), today, 0, bill_date.size()) >= 0) {
        throw TBusinessError{BusinessFailed("isp.invalid_arguments", "参数不合法：账单时间须早于当日或当月")};
    }
    if (bill_date < "2016-01") {
        throw TBusinessError{BusinessFailed("isp.bill_not_exist", "账单不存在")};
    }
    TIssued issued{Archive(app_id, bill_type, bill_date), now + kBillUrlLifetime, 0};
    const std::string token = RandomHex(16);
    {
        std::lock_guard lock(mutex_);
        issued.order = ++issued_count_;
        issued_[token] = std::move(issued);
        while (issued_.size() > kMaxBillUrls) {
            issued_.erase(std::min_element(issued_.begin(), issued_.end(), [](const auto& a, const auto& b) {
                return a.second.order < b.second.order;
            }));
        }
    }
    TJson node = {{"code", "10000"}, {"msg", "Success"}};
    node["bill_download_url"] = site_ + "/bill/" + token;
    return node;
}

THttpAnswer TBills::Fetch(const std::string& token) {
    std::lock_guard lock(mutex_);
    const auto found = issued_.find(token);
    if (found == issued_.end()) {
        return {404, "text/plain; charset=utf-8", "no bill at this address\n"};
    }
    if (clock_() >= found->second.expires_at) {
        return {410, "text/plain; charset=utf-8", "this bill's address has expired\n"};
    }
    return {200, "application/zip", found->second.archive};
}

} // namespace f2fpay::sandbox
