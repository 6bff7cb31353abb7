// What keeping the trades costs: the sandbox's store paying and refunding orders in memory only
// (--memory) and written through to sandbox.sqlite (the default), without HTTPS or signatures,
// from 1 and 16 threads.
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "SandboxDb.h"
#include "TradeStore.h"

namespace f2fpay::sandbox {
namespace {

struct TSubject {
    std::filesystem::path dir;
    std::unique_ptr<TSandboxDb> db;
    std::unique_ptr<TTradeStore> store;
};
TSubject* subjects[2] = {nullptr, nullptr}; // [0]: in memory, [1]: on file
std::atomic<std::uint64_t> next_order{0};

// One payment and one refund of a new order; the application changes before its bound.
void PayAndRefund(benchmark::State& state) {
    TTradeStore& store = *subjects[state.range(0)]->store;
    for (auto _ : state) {
        const std::uint64_t n = next_order++;
        const std::string app = "A" + std::to_string(n / (kMaxOrdersPerApp - 1));
        const std::string order = "O" + std::to_string(n);
        const TJson paid = store.Pay(app, TJson{{"out_trade_no", order},
                                                {"scene", "bar_code"},
                                                {"auth_code", "283456789012345678"},
                                                {"total_amount", "10.00"},
                                                {"subject", "S"}});
        const TJson refunded =
            store.Refund(app, TJson{{"out_trade_no", order}, {"refund_amount", "1.00"}, {"out_request_no", "R"}});
        if (paid["code"] != "10000" || refunded["code"] != "10000") {
            state.SkipWithError("a payment or refund failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * 2);
    state.SetLabel(state.range(0) == 0 ? "memory" : "sqlite");
}
BENCHMARK(PayAndRefund)->Arg(0)->Arg(1)->Threads(1)->Threads(16)->UseRealTime()->MinTime(1.0);

} // namespace
} // namespace f2fpay::sandbox

int main(int argc, char** argv) {
    using namespace f2fpay::sandbox;
    benchmark::Initialize(&argc, argv);
    TSubject memory;
    memory.store = std::make_unique<TTradeStore>("https://127.0.0.1:1");
    TSubject file;
    file.dir = std::filesystem::temp_directory_path() / ("f2fpay-store-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(file.dir);
    file.db = std::make_unique<TSandboxDb>(file.dir / kSandboxDbName);
    file.store = std::make_unique<TTradeStore>("https://127.0.0.1:1", f2fpay::SystemClock(), file.db.get());
    subjects[0] = &memory;
    subjects[1] = &file;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    file.store.reset();
    file.db.reset();
    std::filesystem::remove_all(file.dir);
    return 0;
}
