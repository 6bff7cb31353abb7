// Fuzz target: the sandbox's trade methods reading biz_content, on a fresh store per input.
// Each line of the input is one step: a method's name and its biz_content text
// ("pay {...}", "precreate", "query", "refund", "refund.query", "cancel", "close"), or a
// buyer's action with no text ("scan": every pending QR code is scanned and paid; "confirm":
// every trade that waits for the buyer is confirmed), or "later": the store's clock moves ten
// minutes on. Unknown steps are skipped.
//
// Beyond crashes it checks after every step that each answer node is an object with a code,
// can be written as the gateway writes it, and that no trade has refunded more than was paid
// or other than the sum of its refunds.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "BizFields.h"
#include "TradeStore.h"

namespace {

using namespace f2fpay;
using namespace f2fpay::sandbox;

constexpr const char* kApp = "2021000000000001";

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "biz_content fuzz target: %s\n", what);
    std::abort();
}

void CheckAnswer(const TJson& node) {
    if (!node.is_object() || !node.contains("code") || !node["code"].is_string()) {
        Fail("an answer node without a code");
    }
    NodeBytes(node, "utf-8");
    NodeBytes(node, "gbk");
}

void CheckTrades(TTradeStore& store) {
    for (const TTrade& trade : store.Trades(0, SIZE_MAX).trades) {
        TCents sum = 0;
        for (const TRefundRecord& refund : trade.refunds) {
            sum += refund.amount;
        }
        if (trade.refunded > trade.total || sum != trade.refunded) {
            Fail("refunds do not add up");
        }
    }
}

void Step(TTradeStore& store, std::string_view name, const TJson& biz) {
    using Method = TJson (TTradeStore::*)(const std::string&, const TJson&);
    static const std::pair<std::string_view, Method> kMethods[] = {
        {"pay", &TTradeStore::Pay},       {"precreate", &TTradeStore::Precreate},      {"query", &TTradeStore::Query},
        {"refund", &TTradeStore::Refund}, {"refund.query", &TTradeStore::RefundQuery}, {"cancel", &TTradeStore::Cancel},
        {"close", &TTradeStore::Close},
    };
    for (const auto& [method_name, method] : kMethods) {
        if (name == method_name) {
            CheckAnswer((store.*method)(kApp, biz));
            return;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto now = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 19753);
    TTradeStore store("https://127.0.0.1:8443", [&now] { return now; });
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty()) {
        const std::size_t line_end = rest.find('\n');
        const std::string_view line = rest.substr(0, line_end);
        rest = line_end == std::string_view::npos ? std::string_view{} : rest.substr(line_end + 1);

        const std::size_t space = line.find(' ');
        const std::string_view name = line.substr(0, space);
        if (name == "scan") {
            for (const std::string& token : store.PendingTokens(SIZE_MAX)) {
                store.Scan(token);
                store.PayByQr(token);
            }
        } else if (name == "later") {
            now += std::chrono::minutes(10);
        } else if (name == "confirm") {
            for (const TTrade& trade : store.Trades(0, SIZE_MAX).trades) {
                store.Confirm(trade.trade_no);
            }
        } else if (space != std::string_view::npos) {
            // As the gateway endpoint reads it; a text it refuses never reaches a method.
            try {
                Step(store, name, ReadBizContent(line.substr(space + 1)));
            } catch (const TBusinessError&) {
            }
        }
        CheckTrades(store);
    }
    return 0;
}
