// Reconciling a day of 1,000,000 trades: the bill's archive parsed (inflated, GBK decoded, every
// row typed) and matched with a journal of 1,000,000 rows of that day, the journal read through
// its indexes. The archive and the journal are made first by a child process, so that the peak
// memory reported (the process's high-water mark, ru_maxrss) is the reconciliation's own.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <benchmark/benchmark.h>

#include "Bill.h"
#include "BillZip.h"
#include "Charset.h"
#include "Journal.h"
#include "Reconcile.h"

namespace f2fpay {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDay = "2024-03-05";
constexpr int kTrades = 1'000'000;

fs::path dir;

std::string OrderNo(int i) {
    char text[32];
    std::snprintf(text, sizeof text, "20240305%09d", i);
    return text;
}

std::string Header(const std::vector<std::string_view>& columns) {
    std::string line;
    for (std::string_view column : columns) {
        line += (line.empty() ? "" : ",") + std::string(column);
    }
    return Utf8ToGbk(line + "\r\n");
}

// The bill: one 交易 row per trade, in GBK, between its comment lines.
std::string MakeArchive() {
    const std::string trade = Utf8ToGbk("交易");
    const std::string subject = Utf8ToGbk("咖啡");
    std::string details = Utf8ToGbk("#支付宝业务明细查询\r\n#账号:[2088000000000001]\r\n#----业务明细列表----\r\n") +
                          Header(BillDetailColumns());
    details.reserve(std::size_t{kTrades} * 200);
    const std::int64_t start = *ParseBeijingTime(std::string(kDay) + " 00:00:00");
    for (int i = 0; i < kTrades; ++i) {
        const std::string when = FormatBeijingTime(start + i % 86400);
        const std::string amount = FormatAmount(100 + i % 10000);
        details += "2024030522001" + OrderNo(i) + "," + OrderNo(i) + "," + trade + "," + subject + "," + when + "," +
                   when + ",S01,,op1,T1,159****5620," + amount + "," + amount +
                   ",0.00,0.00,0.00,0.00,0.00,,0.00,0.00,,0.00,0.00,\r\n";
    }
    details += Utf8ToGbk("#----业务明细列表结束----\r\n");
    const std::string summary =
        Utf8ToGbk("#支付宝业务汇总查询\r\n#----业务汇总列表----\r\n") + Header(BillSummaryColumns()) +
        Utf8ToGbk("合计,,1000000,0,0,0.00,0.00,0.00,0.00,0.00,0.00,0.00,0.00\r\n#----业务汇总列表结束----\r\n");
    return WriteZip({{"2088000000000001_20240305_业务明细.csv", details},
                     {"2088000000000001_20240305_业务明细(汇总).csv", summary}});
}

// The journal: a pay answered 10000 per trade, spread over the day, written in one transaction
// past the journal (which made the schema).
void MakeJournal(const fs::path& file) {
    { journal::TJournal made(file.string()); }
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO exchange (started_at, gateway, app_id, operation, out_trade_no, trade_no, amount,"
                       " amount_cents, sign_content, state, code, msg, trade_status)"
                       " VALUES (?1, 'g', '2021000000000001', 'alipay.trade.pay', ?2, ?3, ?4, ?5, 's', 'answered',"
                       " '10000', 'Success', '')",
                       -1, &insert, nullptr);
    const std::int64_t start = *ParseBeijingTime(std::string(kDay) + " 00:00:00");
    for (int i = 0; i < kTrades; ++i) {
        const std::string at =
            journal::LocalTimeText(std::chrono::system_clock::time_point(std::chrono::seconds(start + i % 86400)));
        const std::string order = OrderNo(i);
        const std::string trade_no = "2024030522001" + order;
        const std::string amount = FormatAmount(100 + i % 10000);
        sqlite3_bind_text(insert, 1, at.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, order.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, trade_no.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, amount.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 5, 100 + i % 10000);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

long PeakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

void ParseAndReconcileADay(benchmark::State& state) {
    std::ifstream in(dir / "bill.zip", std::ios::binary);
    const std::string archive{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    journal::TJournal journal((dir / "journal.sqlite").string());
    std::size_t differences = 0;
    for (auto _ : state) {
        const TBill bill = ParseBillZip(archive);
        const auto result = reconcile::ReconcileDay(journal, bill, kDay, "trade 2024-03-05", "2021000000000001");
        differences = result.differences.size();
        benchmark::DoNotOptimize(result.bill.payment_cents);
        if (result.bill.payment_count != kTrades || result.journal.payment_count != kTrades) {
            state.SkipWithError("the bill or the journal does not hold the day's trades");
        }
    }
    state.counters["differences"] = static_cast<double>(differences);
    state.counters["peak_MB"] = static_cast<double>(PeakMegabytes());
    state.counters["archive_MB"] = static_cast<double>(archive.size() >> 20);
}
BENCHMARK(ParseAndReconcileADay)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
} // namespace f2fpay

int main(int argc, char** argv) {
    using namespace f2fpay;
    benchmark::Initialize(&argc, argv);
    dir = fs::temp_directory_path() / ("f2fpay-reconcile-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const pid_t child = fork();
    if (child == 0) {
        const std::string archive = MakeArchive();
        std::ofstream(dir / "bill.zip", std::ios::binary)
            .write(archive.data(), static_cast<std::streamsize>(archive.size()));
        MakeJournal(dir / "journal.sqlite");
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        benchmark::RunSpecifiedBenchmarks();
    } else {
        std::fprintf(stderr, "making the bill and the journal failed\n");
    }
    benchmark::Shutdown();
    fs::remove_all(dir);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
