// What keeping the trades costs: the sandbox's store paying and refunding orders in memory only
// (--memory) and written through to sandbox.sqlite (the default), there also with every order
// notifying (its notify_url and both notifications written, none sent), without HTTPS or
// signatures, from 1 and 16 threads.
#include <atomic>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "Notifier.h"
#include "SandboxDb.h"
#include "TradeStore.h"

namespace f2fpay::sandbox {
namespace {

struct TSubject {
    std::filesystem::path dir;
    std::unique_ptr<TSandboxDb> db;
    std::unique_ptr<TTradeStore> store;
    std::unique_ptr<TNotifier> notifier; // not started: it queues and keeps, but sends nothing
};
TSubject* subjects[3] = {nullptr, nullptr, nullptr}; // [0]: in memory, [1]: on file, [2]: on file, notifying
const char* const kLabels[] = {"memory", "sqlite", "sqlite+notify"};
std::atomic<std::uint64_t> next_order{0};

// One payment and one refund of a new order; the application changes before its bound.
void PayAndRefund(benchmark::State& state) {
    TSubject& subject = *subjects[state.range(0)];
    TTradeStore& store = *subject.store;
    TOrderMade made;
    if (subject.notifier) {
        made = [&subject](const TOrder& order) {
            subject.notifier->Subscribe(order.app_id, order.out_trade_no,
                                        TNotifyRequest{"http://127.0.0.1:9/notify", "utf-8", "RSA2", false});
        };
    }
    for (auto _ : state) {
        const std::uint64_t n = next_order++;
        const std::string app = "A" + std::to_string(n / (kMaxOrdersPerApp - 1));
        const std::string order = "O" + std::to_string(n);
        const TJson paid = store.Pay(app,
                                     TJson{{"out_trade_no", order},
                                           {"scene", "bar_code"},
                                           {"auth_code", "283456789012345678"},
                                           {"total_amount", "10.00"},
                                           {"subject", "S"}},
                                     made);
        const TJson refunded =
            store.Refund(app, TJson{{"out_trade_no", order}, {"refund_amount", "1.00"}, {"out_request_no", "R"}});
        if (paid["code"] != "10000" || refunded["code"] != "10000") {
            state.SkipWithError("a payment or refund failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * 2);
    state.SetLabel(kLabels[state.range(0)]);
}
BENCHMARK(PayAndRefund)->Arg(0)->Arg(1)->Arg(2)->Threads(1)->Threads(16)->UseRealTime()->MinTime(1.0);

} // namespace
} // namespace f2fpay::sandbox

int main(int argc, char** argv) {
    using namespace f2fpay::sandbox;
    benchmark::Initialize(&argc, argv);
    // Nothing is sent: once 1,000 notifications wait, the notifier drops the new ones (still
    // writing them) with a line on standard error each, which would drown the results.
    std::cerr.rdbuf(nullptr);
    TSubject memory;
    memory.store = std::make_unique<TTradeStore>("https://127.0.0.1:1");
    TSubject file;
    file.dir = std::filesystem::temp_directory_path() / ("f2fpay-store-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(file.dir);
    file.db = std::make_unique<TSandboxDb>(file.dir / kSandboxDbName);
    file.store = std::make_unique<TTradeStore>("https://127.0.0.1:1", f2fpay::SystemClock(), file.db.get());
    TSubject notifying;
    notifying.dir = file.dir / "notifying";
    std::filesystem::create_directories(notifying.dir);
    notifying.db = std::make_unique<TSandboxDb>(notifying.dir / kSandboxDbName);
    notifying.store = std::make_unique<TTradeStore>("https://127.0.0.1:1", f2fpay::SystemClock(), notifying.db.get());
    notifying.notifier = std::make_unique<TNotifier>(TNotifierOptions{}, f2fpay::SystemClock(), f2fpay::TPKey(),
                                                     nullptr, notifying.db.get());
    notifying.store->Observe(
        [notifier = notifying.notifier.get()](const TTradeChange& change) { notifier->OnChange(change); });
    subjects[0] = &memory;
    subjects[1] = &file;
    subjects[2] = &notifying;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (TSubject* subject : {&notifying, &file}) {
        subject->notifier.reset();
        subject->store.reset();
        subject->db.reset();
    }
    std::filesystem::remove_all(file.dir);
    return 0;
}
