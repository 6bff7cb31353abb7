// A second process for the journal tests.
//   journal_writer PATH write TAG THREADS COUNT: THREADS threads, each with its own journal,
//       each begin and complete COUNT exchanges of out_trade_no TAG-thread-i; exits with 1 when
//       a journal warned (the warning is on standard error).
//   journal_writer PATH hang TAG: begins one exchange, says "begun" and waits to be killed
//       (at most 60 s).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Journal.h"

using namespace f2fpay::journal;

namespace {

std::atomic<bool> warned{false};

TJournalOptions Options() {
    return {.warn = [](const std::string& message) {
        warned = true;
        std::fprintf(stderr, "warning: %s\n", message.c_str());
    }};
}

TExchangeStart Start(const std::string& out_trade_no) {
    return {.gateway = "https://127.0.0.1/gateway.do",
            .app_id = "2021000000000001",
            .operation = "alipay.trade.pay",
            .out_trade_no = out_trade_no,
            .amount = "1.00",
            .sign_content = "app_id=2021000000000001&method=alipay.trade.pay"};
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[1] == "write") {
        const int threads = std::stoi(args[3]);
        const int count = std::stoi(args[4]);
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                TJournal journal(args[0], Options());
                for (int i = 0; i < count; ++i) {
                    const std::string out_trade_no = args[2] + "-" + std::to_string(t) + "-" + std::to_string(i);
                    const TTicket ticket = journal.Begin(Start(out_trade_no));
                    journal.Complete(ticket,
                                     {.state = EState::Answered, .code = "10000", .trade_no = "T" + out_trade_no});
                }
            });
        }
        for (auto& thread : pool) {
            thread.join();
        }
        return warned ? 1 : 0;
    }
    if (args.size() == 3 && args[1] == "hang") {
        TJournal journal(args[0], Options());
        journal.Begin(Start(args[2]));
        std::printf("begun\n");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    std::fprintf(stderr, "usage: journal_writer PATH write TAG THREADS COUNT | PATH hang TAG\n");
    return 2;
}
