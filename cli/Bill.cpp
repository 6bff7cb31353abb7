// f2fpay bill: the gateway's bill of a day or a month fetched at once, then saved (the archive
// and its CSV files) or, with --json, printed as JSON lines of its parsed rows.
#include <filesystem>
#include <fstream>
#include <ostream>

#include "Bill.h"
#include "BillCommands.h"
#include "BillDownload.h"
#include "Handlers.h"
#include "Hints.h"
#include "History.h"
#include "Recorder.h"

namespace f2fpay::cli {
namespace {

namespace fs = std::filesystem;

TJson RowJson(const TBill& bill, const TBillRow& row) {
    TJson line;
    line["trade_no"] = bill.Text(row.trade_no);
    line["out_trade_no"] = bill.Text(row.out_trade_no);
    line["kind"] = row.kind == TBillKind::Trade ? "trade" : "refund";
    line["subject"] = bill.Text(row.subject);
    line["created"] = FormatBeijingTime(row.created);
    line["finished"] = FormatBeijingTime(row.finished);
    line["store_id"] = bill.Text(row.store_id);
    line["store_name"] = bill.Text(row.store_name);
    line["operator_id"] = bill.Text(row.operator_id);
    line["terminal_id"] = bill.Text(row.terminal_id);
    line["buyer"] = bill.Text(row.buyer);
    for (const auto& [name, cents] : {std::pair{"total", row.total},
                                      {"received", row.received},
                                      {"red_packet", row.red_packet},
                                      {"jifenbao", row.jifenbao},
                                      {"alipay_discount", row.alipay_discount},
                                      {"merchant_discount", row.merchant_discount},
                                      {"voucher_amount", row.voucher_amount}}) {
        line[name] = FormatSignedAmount(cents);
    }
    line["voucher_name"] = bill.Text(row.voucher_name);
    line["merchant_red_packet"] = FormatSignedAmount(row.merchant_red_packet);
    line["card_amount"] = FormatSignedAmount(row.card_amount);
    line["out_request_no"] = bill.Text(row.out_request_no);
    line["service_fee"] = FormatSignedAmount(row.service_fee);
    line["royalty"] = FormatSignedAmount(row.royalty);
    line["memo"] = bill.Text(row.memo);
    return line;
}

void WriteFile(const fs::path& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

} // namespace

int BillFailure(const std::exception& error, const TArgs& args, const TCliContext& context) {
    context.err << "f2fpay: " << error.what() << '\n';
    const auto* failure = dynamic_cast<const EAliPayError*>(&error);
    if (failure == nullptr) {
        return kExitFailure;
    }
    // The English line, as for the operations.
    const std::string gateway = CommonSetting(args.common, "gateway", context).value_or(kProductionGateway);
    if (const std::string hint = HintFor(*failure, gateway, ""); !hint.empty()) {
        context.err << "f2fpay: " << hint << '\n';
    }
    if (failure->kind() == TErrorKind::NotSent) {
        return kExitUnreachable;
    }
    return failure->may_have_reached_gateway() ? kExitFailure : kExitUsage;
}

std::optional<std::string> FetchBill(const TCommand& command, const TBillArgs& args, const TCliContext& context,
                                     std::shared_ptr<journal::TJournal> journal) {
    auto client = CreateClient(command, context);
    client->SetObserver(std::make_shared<journal::TRecorder>(std::move(journal)));
    if (!client->Run(TTradeArgs(args))) {
        context.err << "f2fpay: the gateway's answer was blank\n";
        return std::nullopt;
    }
    TBillDownloadSettings settings;
    settings.ca_file = CommonSetting(command.options, "ca-file", context).value_or("");
    return DownloadBill(BillDownloadUrl(client->LastAnswer()), settings);
}

int RunBill(const TArgs& args, const TCliContext& context) {
    const TCommand command = OperationCommand(args);
    const auto now = context.clock ? context.clock() : std::chrono::system_clock::now();
    TBillArgs bill_args{.timestamp = command.options.timestamp.value_or(FormatTimestamp(now)), .bill_type = "trade"};
    const TOperation& operation = OperationOf(TOperationId::Bill);
    for (const auto& [name, value] : command.params) {
        if (const TParam* param = operation.FindParam(name); param != nullptr && param->IsArgument()) {
            ArgumentOf(bill_args, *param) = value;
        }
    }
    if (command.json && bill_args.bill_type != "trade") {
        throw EUsageError("--json prints the rows of a trade bill only");
    }
    const fs::path dir = args.Value("out").value_or(".");
    std::string archive;
    try {
        const std::optional<std::string> fetched =
            FetchBill(command, bill_args, context,
                      OpenJournal(JournalSetting(command.options, context), command.no_journal, context));
        if (!fetched) {
            return kExitBlank;
        }
        archive = *fetched;
        const bool trade = bill_args.bill_type == "trade";
        // A trade bill is read whole before anything is written or printed: a broken one is refused.
        const TBill bill = trade ? ParseBillZip(archive) : TBill{};
        if (command.json) {
            for (const TBillRow& row : bill.rows) {
                context.out << RowJson(bill, row).dump(-1, ' ', false, TJson::error_handler_t::replace) << '\n';
            }
            return kExitSuccess;
        }
        fs::create_directories(dir);
        const fs::path zip = dir / ("bill_" + bill_args.bill_type + "_" + bill_args.bill_date + ".zip");
        WriteFile(zip, archive);
        context.out << zip.string() << '\n';
        std::string current;
        std::ofstream file;
        ReadZipEntries(archive, {}, [&](const std::string& name, std::string_view chunk, bool last) {
            // Only the entry's own name, in the folder: never a path the archive makes up.
            const fs::path file_name = fs::path(name).filename();
            if (file_name.empty() || file_name == "." || file_name == "..") {
                throw std::runtime_error("the bill archive names an entry " + name + " that is no file name");
            }
            const fs::path entry = dir / file_name;
            if (name != current) {
                current = name;
                file = std::ofstream(entry, std::ios::binary | std::ios::trunc);
            }
            file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            if (last) {
                file.close();
                if (!file) {
                    throw std::runtime_error("cannot write " + entry.string());
                }
                context.out << entry.string() << '\n';
            }
        });
        return kExitSuccess;
    } catch (const EUsageError&) {
        throw;
    } catch (const std::exception& e) {
        return BillFailure(e, args, context);
    }
}

} // namespace f2fpay::cli
