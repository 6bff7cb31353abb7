// What the journal costs each exchange: a row begun before the request and completed after,
// for a query (its commits are not waited for on the disk) and for a refund (they are), from
// 1, 4 and 16 threads that share one journal, as batch's workers do. The journal is a file in
// a folder of its own under the system's temporary folder, removed at the end. And what a day's
// totals cost to read, for all merchants and for one.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "Journal.h"

namespace f2fpay::journal {
namespace {

TJournal* journal = nullptr;

// About the sizes of a real query's texts: the sign content and the answer are a few hundred bytes.
const std::string kSignContent = "app_id=2021000000000001&biz_content={\"out_trade_no\":\"20240305090000123\"}"
                                 "&charset=utf-8&method=alipay.trade.query&sign_type=RSA2"
                                 "&timestamp=2024-03-05 09:00:00&version=1.0";
const std::string kAnswer =
    R"({"alipay_trade_query_response":{"code":"10000","msg":"Success","buyer_logon_id":"159****5620",)"
    R"("out_trade_no":"20240305090000123","trade_no":"2024030522001400001234567890","trade_status":)"
    R"("TRADE_SUCCESS","total_amount":"10.00","buyer_pay_amount":"10.00","send_pay_date":)"
    R"("2024-03-05 09:00:01"},"sign":")" +
    std::string(344, 'A') + R"("})";

void Exchanges(benchmark::State& state) {
    const bool refund = state.range(0) != 0;
    const TExchangeStart start{.gateway = "https://127.0.0.1:1/gateway.do",
                               .app_id = "2021000000000001",
                               .operation = refund ? "alipay.trade.refund" : "alipay.trade.query",
                               .out_trade_no = "20240305090000123",
                               .out_request_no = refund ? "r1" : "",
                               .amount = refund ? "1.00" : "",
                               .sign_content = kSignContent};
    const TExchangeOutcome outcome{.state = EState::Answered,
                                   .code = "10000",
                                   .msg = "Success",
                                   .trade_status = refund ? "" : "TRADE_SUCCESS",
                                   .answer = kAnswer};
    for (auto _ : state) {
        journal->Complete(journal->Begin(start), outcome);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(refund ? "refund" : "query");
}
BENCHMARK(Exchanges)->Arg(0)->Arg(1)->Threads(1)->Threads(4)->Threads(16)->UseRealTime()->MinTime(1.0);

// A day's totals over a journal of 3,000 paid trades (a fifth of them refunded in part): all of
// them, or those of one merchant of the two a provider acts for (the application's own third
// counts for neither).
TJournal* day_journal = nullptr;

void DayTotals(benchmark::State& state) {
    const std::optional<std::string> merchant =
        state.range(0) != 0 ? std::optional<std::string>("2021000000000011") : std::nullopt;
    const std::string day = LocalDay(std::chrono::system_clock::now());
    std::int64_t payments = 0;
    for (auto _ : state) {
        payments = day_journal->Totals(day, merchant).payment_count;
    }
    state.SetLabel((merchant ? "one merchant: " : "all: ") + std::to_string(payments) + " payments");
}
BENCHMARK(DayTotals)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void FillDay(TJournal& journal) {
    for (int i = 0; i < 3000; ++i) {
        const std::string order = "2024030509" + std::to_string(1000000 + i);
        const std::string merchant = i % 3 == 0 ? "" : i % 3 == 1 ? "2021000000000011" : "2021000000000012";
        const TExchangeOutcome ok{.state = EState::Answered, .code = "10000", .msg = "Success"};
        journal.Complete(journal.Begin({.gateway = "https://127.0.0.1:1/gateway.do",
                                        .app_id = "2021000000000003",
                                        .operation = "alipay.trade.pay",
                                        .out_trade_no = order,
                                        .amount = "10.00",
                                        .sign_content = kSignContent,
                                        .merchant = merchant}),
                         ok);
        if (i % 5 == 0) {
            journal.Complete(journal.Begin({.gateway = "https://127.0.0.1:1/gateway.do",
                                            .app_id = "2021000000000003",
                                            .operation = "alipay.trade.refund",
                                            .out_trade_no = order,
                                            .out_request_no = "r1",
                                            .amount = "1.00",
                                            .sign_content = kSignContent,
                                            .merchant = merchant}),
                             ok);
        }
    }
}

} // namespace
} // namespace f2fpay::journal

int main(int argc, char** argv) {
    using namespace f2fpay::journal;
    benchmark::Initialize(&argc, argv);
    const auto dir = std::filesystem::temp_directory_path() / ("f2fpay-journal-bench-" + std::to_string(::getpid()));
    bool failed = false;
    {
        TJournal opened((dir / "journal.sqlite").string(), {.warn = [&](const std::string& message) {
                            std::fprintf(stderr, "%s\n", message.c_str());
                            failed = true;
                        }});
        TJournal day((dir / "day.sqlite").string(), {.warn = [&](const std::string& message) {
                         std::fprintf(stderr, "%s\n", message.c_str());
                         failed = true;
                     }});
        FillDay(day);
        journal = &opened;
        day_journal = &day;
        if (!failed) {
            benchmark::RunSpecifiedBenchmarks();
        }
        journal = nullptr;
        day_journal = nullptr;
    }
    benchmark::Shutdown();
    std::filesystem::remove_all(dir);
    return failed ? 1 : 0;
}
