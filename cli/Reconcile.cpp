// f2fpay reconcile: a day's trade bill (fetched from the gateway, or an archive already
// downloaded) against the journal's record of that day, Beijing time. One line per difference,
// then both sides' counts and sums; the journal's open rows that the bill decides are settled.
#include <fstream>
#include <iterator>
#include <ostream>

#include "BillCommands.h"
#include "Handlers.h"
#include "History.h"
#include "Reconcile.h"

namespace f2fpay::cli {
namespace {

std::string Cents(const std::optional<TCents>& cents) {
    return cents ? FormatSignedAmount(*cents) : "-";
}

std::string SideLine(const reconcile::TSide& side) {
    return std::to_string(side.payment_count) + " payments " + FormatAmount(side.payment_cents) + ", " +
           std::to_string(side.refund_count) + " refunds " + FormatAmount(side.refund_cents) + ", net " +
           FormatSignedAmount(side.net_cents());
}

TJson SideJson(const reconcile::TSide& side) {
    return {{"payments", side.payment_count},
            {"payment_amount", FormatAmount(side.payment_cents)},
            {"refunds", side.refund_count},
            {"refund_amount", FormatAmount(side.refund_cents)},
            {"net", FormatSignedAmount(side.net_cents())}};
}

void Print(const reconcile::TReconciliation& result, bool json, const TCliContext& context) {
    for (const auto& difference : result.differences) {
        if (json) {
            TJson line = {
                {"kind", reconcile::KindName(difference.kind)},
                {"out_trade_no", difference.out_trade_no},
                {"trade_no", difference.trade_no},
                {"out_request_no", difference.out_request_no},
                {"bill", difference.bill_cents ? TJson(FormatSignedAmount(*difference.bill_cents)) : TJson()},
                {"journal", difference.journal_cents ? TJson(FormatSignedAmount(*difference.journal_cents)) : TJson()}};
            if (difference.row_id != 0) {
                line["journal_row"] = difference.row_id;
            }
            context.out << line.dump(-1, ' ', false, TJson::error_handler_t::replace) << '\n';
            continue;
        }
        context.out << reconcile::KindName(difference.kind) << "  out_trade_no=" << difference.out_trade_no
                    << " trade_no=" << difference.trade_no
                    << (difference.out_request_no.empty() ? "" : " out_request_no=" + difference.out_request_no)
                    << "  bill " << Cents(difference.bill_cents) << "  journal " << Cents(difference.journal_cents)
                    << "  (" << reconcile::KindMeaning(difference.kind) << ")\n";
    }
    if (json) {
        const TJson summary = {{"summary",
                                {{"date", result.day},
                                 {"agree", result.agree()},
                                 {"differences", result.differences.size()},
                                 {"bill", SideJson(result.bill)},
                                 {"journal", SideJson(result.journal)}}}};
        context.out << summary.dump() << '\n';
        return;
    }
    context.out << (result.agree() ? "agree" : std::to_string(result.differences.size()) + " differences") << " on "
                << result.day << "\nbill:    " << SideLine(result.bill) << "\njournal: " << SideLine(result.journal)
                << '\n';
}

} // namespace

int RunReconcile(const TArgs& args, const TCliContext& context) {
    if (!args.words.empty()) {
        throw EUsageError("unexpected argument '" + args.words.front() + "'");
    }
    const std::optional<std::string> day = args.Value("date");
    if (!day || !IsDate(*day)) {
        throw EUsageError("--date yyyy-mm-dd names the day to reconcile (Beijing time)");
    }
    const std::shared_ptr<journal::TJournal> journal = OpenForReading(args.common, context);
    if (!journal) {
        return kExitUsage;
    }
    try {
        std::string archive;
        std::string bill_name = "trade " + *day;
        if (const auto file = args.Value("bill")) {
            std::ifstream in(*file, std::ios::binary);
            if (!in) {
                throw EUsageError("cannot read the bill " + *file);
            }
            archive.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            bill_name += " from " + *file;
        } else {
            const auto now = context.clock ? context.clock() : std::chrono::system_clock::now();
            TCommand command;
            command.operation = &OperationOf(TOperationId::Bill);
            command.options = args.common;
            const std::optional<std::string> fetched =
                FetchBill(command,
                          {.timestamp = args.common.timestamp.value_or(FormatTimestamp(now)),
                           .bill_type = "trade",
                           .bill_date = *day},
                          context, journal);
            if (!fetched) {
                return kExitFailure;
            }
            archive = *fetched;
        }
        // The bill is the application's: the journal's rows of other applications are left out.
        const std::string app_id = CommonSetting(args.common, "app-id", context).value_or("");
        const auto result = reconcile::ReconcileDay(*journal, ParseBillZip(archive), *day, bill_name, app_id);
        Print(result, args.Has("json"), context);
        return result.agree() ? kExitSuccess : kExitFailure;
    } catch (const EUsageError&) {
        throw;
    } catch (const std::exception& e) {
        return BillFailure(e, args, context);
    }
}

} // namespace f2fpay::cli
