// settle: asks the gateway how every unsettled trade of the journal ended, records the
// answers in the journal, and with --cancel cancels the trades still waiting for the buyer.
#include <algorithm>
#include <map>
#include <ostream>

#include "AliPay.h"
#include "Catalogue.h"
#include "CommandLine.h"
#include "Handlers.h"
#include "Hints.h"
#include "History.h"
#include "Recorder.h"

namespace f2fpay::cli {
namespace {

using journal::TRow;

// One trade to ask about: its numbers and the operations of its open rows.
struct TOpenTrade {
    std::string out_trade_no;
    std::string trade_no;
    std::string out_request_no;  // refunds: the request asked about
    std::string operations;      // "pay", "pay, cancel"
    std::string code_expires_at; // a QR order's: when its code can no longer be paid (the latest)
};

// The open trades, in the order of their oldest open row: trades, then refund requests.
std::vector<TOpenTrade> OpenTrades(const std::vector<TRow>& rows, bool refunds) {
    std::vector<TOpenTrade> trades;
    std::map<std::string, std::size_t> index;
    for (const auto& row : rows) {
        const bool refund = row.operation == OperationOf(TOperationId::Refund).method;
        if (refund != refunds) {
            continue;
        }
        const std::string request = row.out_request_no.empty() ? row.out_trade_no : row.out_request_no;
        const std::string key =
            (row.out_trade_no.empty() ? row.trade_no : row.out_trade_no) + '\n' + (refund ? request : std::string());
        const std::string name = std::string(FindMethod(row.operation) ? FindMethod(row.operation)->name : "?");
        if (const auto it = index.find(key); it != index.end()) {
            std::string& operations = trades[it->second].operations;
            if (operations.find(name) == std::string::npos) {
                operations += ", " + name;
            }
            trades[it->second].code_expires_at = std::max(trades[it->second].code_expires_at, row.code_expires_at);
            continue;
        }
        index[key] = trades.size();
        trades.push_back({row.out_trade_no, row.trade_no, refund ? request : std::string(), name, row.code_expires_at});
    }
    return trades;
}

class TSettler {
public:
    TSettler(TAliPay& client, const TCliContext& context) : client_(client), context_(context) {}

    // One exchange; returns the accepted answer node, or null (and notes the failure) when none.
    TJson Ask(const TTradeArgs& args, const std::string& what) {
        try {
            client_.Run(args);
        } catch (const EAliPayError& e) {
            // Only a gateway code comes with an accepted answer of this exchange.
            if (e.kind() != TErrorKind::GatewayCode) {
                context_.out << what << ": " << e.what() << '\n';
                failed_ = true;
                return nullptr;
            }
        }
        return client_.LastAnswer().is_null() ? TJson::object() : client_.LastAnswer();
    }

    void SettleTrade(const TOpenTrade& trade, bool cancel) {
        const std::string what = Name(trade) + " (" + trade.operations + ")";
        const TJson answer = Ask(TQueryArgs{Now(), trade.out_trade_no, trade.trade_no}, what);
        if (answer.is_null()) {
            return;
        }
        const std::string status = MemberAsText(answer, "trade_status");
        const std::string sub_code = MemberAsText(answer, "sub_code");
        const bool waiting = status == "WAIT_BUYER_PAY" || (status.empty() && sub_code == "ACQ.TRADE_NOT_EXIST");
        const std::string found = status.empty() ? sub_code.empty() ? MemberAsText(answer, "code") : sub_code : status;
        if (status.empty() && sub_code == "ACQ.TRADE_NOT_EXIST" && !trade.code_expires_at.empty()) {
            // A QR order nobody scanned: no trade to cancel, and its code is payable until it expires.
            context_.out << what << ": " << found
                         << (journal::LocalTime(NowPoint()) < trade.code_expires_at
                                 ? ", not scanned; the code stays payable until " +
                                       trade.code_expires_at.substr(11, 8) + ": settle it after then"
                                 : ", the code expired unscanned: nothing was charged")
                         << '\n';
            return;
        }
        if (!waiting || !cancel) {
            context_.out << what << ": " << found << (waiting ? ", still waiting" : "") << '\n';
            return;
        }
        const TJson cancelled = Ask(TCancelArgs{Now(), trade.out_trade_no, trade.trade_no}, what + ": " + found);
        if (cancelled.is_null()) {
            return;
        }
        const std::string code = MemberAsText(cancelled, "code");
        context_.out << what << ": " << found << ", "
                     << (code == "10000" ? "cancelled (" + MemberAsText(cancelled, "action") + ")"
                                         : "cancel refused: " + MemberAsText(cancelled, "sub_code"))
                     << '\n';
    }

    void SettleRefund(const TOpenTrade& refund) {
        const std::string what = "refund " + refund.out_request_no + " of " + Name(refund);
        const TJson answer =
            Ask(TRefundQueryArgs{Now(), refund.out_trade_no, refund.trade_no, refund.out_request_no, {}}, what);
        if (answer.is_null()) {
            return;
        }
        const std::string status = MemberAsText(answer, "refund_status");
        const std::string code = MemberAsText(answer, "code");
        context_.out << what << ": "
                     << (!status.empty()   ? status
                         : code == "10000" ? std::string("not refunded")
                                           : MemberAsText(answer, "sub_code"))
                     << '\n';
    }

    bool failed() const { return failed_; }

private:
    static std::string Name(const TOpenTrade& trade) {
        return trade.out_trade_no.empty() ? trade.trade_no : trade.out_trade_no;
    }
    std::chrono::system_clock::time_point NowPoint() const {
        return context_.clock ? context_.clock() : std::chrono::system_clock::now();
    }
    std::string Now() const { return FormatTimestamp(NowPoint()); }

    TAliPay& client_;
    const TCliContext& context_;
    bool failed_ = false;
};

} // namespace

int RunSettle(const TArgs& parsed, const TCliContext& context) {
    if (!parsed.words.empty()) {
        throw EUsageError("unexpected argument '" + parsed.words.front() + "'");
    }
    const auto journal = OpenForReading(parsed.common, context);
    if (!journal) {
        return kExitFailure;
    }
    std::unique_ptr<TAliPay> client;
    try {
        TCommand command;
        command.options = parsed.common;
        client = CreateClient(command, context);
    } catch (const EUsageError&) {
        throw;
    } catch (const std::exception& e) {
        context.err << FailureLines(e);
        return kExitFailure;
    }
    client->SetObserver(std::make_shared<journal::TRecorder>(journal));

    std::vector<TRow> rows;
    try {
        rows = journal->Unsettled();
    } catch (const journal::EJournalError& e) {
        context.err << "f2fpay: " << e.what() << '\n';
        return kExitFailure;
    }
    // Only the rows this client can ask about: the same application at the same gateway, for the
    // merchant it acts for (--app_auth_token), or for itself.
    std::erase_if(rows, [&](const TRow& row) {
        const bool other = row.app_id != client->AppId() || row.gateway != client->GatewayUrl();
        const std::string order = row.out_trade_no.empty() ? row.trade_no : row.out_trade_no;
        if (other) {
            context.out << order << ": left alone (application " << row.app_id << " at " << row.gateway << ")\n";
        } else if (row.merchant != client->Merchant()) {
            context.out << order << ": left alone (for merchant " << row.merchant << ")\n";
            return true;
        }
        return other;
    });
    TSettler settler(*client, context);
    for (const auto& trade : OpenTrades(rows, false)) {
        settler.SettleTrade(trade, parsed.Has("cancel"));
    }
    for (const auto& refund : OpenTrades(rows, true)) {
        settler.SettleRefund(refund);
    }
    if (rows.empty()) {
        context.out << "nothing to settle\n";
    }
    return settler.failed() ? kExitFailure : kExitSuccess;
}

} // namespace f2fpay::cli
