// history: the journal's rows as a table, JSON or CSV, and a day's totals.
#include "History.h"

#include <filesystem>
#include <ostream>
#include <sstream>

#include "AnswerReader.h"
#include "Catalogue.h"
#include "CommandLine.h"
#include "Handlers.h"
#include "Money.h"
#include "TerminalText.h"

namespace f2fpay::cli {
namespace {

using journal::TRow;

// Display columns of a UTF-8 text: CJK and full-width characters take two.
std::size_t Width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        width += length >= 3 ? 2 : 1;
        i += length;
    }
    return width;
}

std::string ShortOperation(const std::string& method) {
    const TOperation* operation = FindMethod(method);
    return operation ? std::string(operation->name) : method;
}

std::string Result(const TRow& row) {
    if (row.state != journal::EState::Answered) {
        return row.error;
    }
    std::string result = row.code;
    for (const std::string* part : {&row.sub_code, &row.trade_status}) {
        if (!part->empty()) {
            result += " " + *part;
        }
    }
    return result;
}

// With terminal, every cell's controls escaped: a field from the network (a sub_code of an
// unsigned error answer) cannot move the cursor or fake a row.
void PrintTable(const std::vector<TRow>& rows, std::ostream& out, bool terminal) {
    std::vector<std::vector<std::string>> cells = {
        {"", "TIME", "OPERATION", "OUT_TRADE_NO", "AMOUNT", "STATE", "RESULT"}};
    bool any_unsettled = false;
    for (const auto& row : rows) {
        any_unsettled = any_unsettled || row.unsettled;
        cells.push_back({row.unsettled ? "!" : " ", row.time.substr(0, 19), ShortOperation(row.operation),
                         row.out_trade_no.empty() ? row.trade_no : row.out_trade_no, row.amount,
                         journal::StateName(row.state), Result(row)});
        if (terminal) {
            for (std::string& cell : cells.back()) {
                cell = EscapeControls(cell);
            }
        }
    }
    std::vector<std::size_t> widths(cells.front().size(), 1);
    for (const auto& line : cells) {
        for (std::size_t i = 0; i < line.size(); ++i) {
            widths[i] = std::max(widths[i], Width(line[i]));
        }
    }
    for (const auto& line : cells) {
        std::string text;
        for (std::size_t i = 0; i < line.size(); ++i) {
            text += line[i];
            if (i + 1 < line.size()) {
                text += std::string(widths[i] - Width(line[i]) + (i == 0 ? 1 : 2), ' ');
            }
        }
        out << text << '\n';
    }
    if (any_unsettled) {
        out << "! unsettled: run f2fpay settle\n";
    }
}

// Every column of a row, in the order of the CSV header.
std::vector<std::pair<std::string, TJson>> Columns(const TRow& row) {
    auto optional = [](const std::optional<std::int64_t>& value) { return value ? TJson(*value) : TJson(nullptr); };
    return {
        {"id", row.id},
        {"time", row.time},
        {"gateway", row.gateway},
        {"app_id", row.app_id},
        {"operation", row.operation},
        {"out_trade_no", row.out_trade_no},
        {"trade_no", row.trade_no},
        {"out_request_no", row.out_request_no},
        {"amount", row.amount},
        {"amount_cents", optional(row.amount_cents)},
        {"state", journal::StateName(row.state)},
        {"unsettled", row.unsettled},
        {"code", row.code},
        {"msg", row.msg},
        {"sub_code", row.sub_code},
        {"sub_msg", row.sub_msg},
        {"trade_status", row.trade_status},
        {"error", row.error},
        {"duration_ms", optional(row.duration_ms)},
        {"sign_content", row.sign_content},
        {"merchant", row.merchant},
        {"answer", row.answer},
    };
}

void PrintJson(const std::vector<TRow>& rows, std::ostream& out) {
    TJson list = TJson::array();
    for (const auto& row : rows) {
        TJson object = TJson::object();
        for (auto& [name, value] : Columns(row)) {
            object[name] = std::move(value);
        }
        list.push_back(std::move(object));
    }
    out << list.dump(2, ' ', false, TJson::error_handler_t::replace) << '\n';
}

// A CSV field: quoted when it holds a comma, a quote or a line end, quotes doubled.
std::string CsvField(const TJson& value) {
    const std::string text = value.is_string() ? value.get<std::string>() : value.is_null() ? "" : value.dump();
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + "\"";
}

void PrintCsv(const std::vector<TRow>& rows, std::ostream& out) {
    bool header = true;
    for (const auto& column : Columns(TRow{})) {
        out << (header ? "" : ",") << column.first;
        header = false;
    }
    out << "\r\n";
    for (const auto& row : rows) {
        bool first = true;
        for (const auto& column : Columns(row)) {
            out << (first ? "" : ",") << CsvField(column.second);
            first = false;
        }
        out << "\r\n";
    }
}

void PrintTotals(const std::string& day, const journal::TDayTotals& totals, bool json, std::ostream& out) {
    if (json) {
        auto part = [](std::int64_t count, std::int64_t cents) {
            return TJson{{"count", count}, {"amount", FormatAmount(cents)}, {"cents", cents}};
        };
        const TJson object = {{"day", day},
                              {"payments", part(totals.payment_count, totals.payment_cents)},
                              {"refunds", part(totals.refund_count, totals.refund_cents)},
                              {"net", {{"amount", FormatAmount(totals.net_cents())}, {"cents", totals.net_cents()}}}};
        out << object.dump(2) << '\n';
        return;
    }
    out << "day       " << day << '\n'
        << "payments  " << totals.payment_count << "  " << FormatAmount(totals.payment_cents) << '\n'
        << "refunds   " << totals.refund_count << "  " << FormatAmount(totals.refund_cents) << '\n'
        << "net       " << FormatAmount(totals.net_cents()) << '\n';
}

} // namespace

std::string RenderHistory(const std::vector<journal::TRow>& rows, THistoryFormat format, bool terminal) {
    std::ostringstream out;
    switch (format) {
    case THistoryFormat::Table:
        PrintTable(rows, out, terminal);
        return out.str();
    case THistoryFormat::Json:
        PrintJson(rows, out);
        return terminal ? EscapeJsonControls(out.str()) : out.str();
    case THistoryFormat::Csv:
        PrintCsv(rows, out);
        return terminal ? EscapeControls(out.str(), true) : out.str();
    }
    return {};
}

std::optional<std::string> JournalPath(const std::optional<std::string>& file, const TGetEnv& getenv) {
    if (file) {
        return file;
    }
    if (auto variable = getenv ? getenv("F2FPAY_JOURNAL") : std::nullopt) {
        return variable;
    }
    return journal::DefaultJournalPath(getenv);
}

std::shared_ptr<journal::TJournal> OpenJournal(const std::optional<std::string>& file, bool off,
                                               const TCliContext& context) {
    if (off) {
        return journal::TJournal::Disabled();
    }
    const auto path = JournalPath(file, context.getenv);
    if (!path) {
        return journal::TJournal::Disabled(); // no HOME: no place for the user's data
    }
    std::ostream& err = context.err;
    return std::make_shared<journal::TJournal>(
        *path, journal::TJournalOptions{
                   .warn = [&err](const std::string& message) { err << "f2fpay: warning: " << message << '\n'; },
                   .clock = context.clock ? context.clock : SystemClock(),
               });
}

std::shared_ptr<journal::TJournal> OpenForReading(const TCommonOptions& options, const TCliContext& context) {
    const std::optional<std::string> file = JournalPath(JournalSetting(options, context), context.getenv);
    std::error_code error;
    if (!file || !std::filesystem::is_regular_file(*file, error)) {
        context.err << "f2fpay: no journal at " << file.value_or("(HOME is not set)") << '\n';
        return nullptr;
    }
    std::string problem;
    auto journal = std::make_shared<journal::TJournal>(
        *file, journal::TJournalOptions{.warn = [&problem](const std::string& message) { problem = message; },
                                        .clock = context.clock ? context.clock : SystemClock()});
    if (!journal->enabled()) {
        context.err << "f2fpay: " << problem << '\n';
        return nullptr;
    }
    return journal;
}

int RunHistory(const TArgs& parsed, const TCliContext& context) {
    if (!parsed.words.empty()) {
        throw EUsageError("unexpected argument '" + parsed.words.front() + "'");
    }
    const bool totals = parsed.Has("totals");
    if (parsed.Has("today") && parsed.Has("since")) {
        throw EUsageError("--today and --since exclude each other");
    }
    if (parsed.Has("json") && parsed.Has("csv")) {
        throw EUsageError("--json and --csv exclude each other");
    }
    for (const char* name : {"today", "since", "out_trade_no", "unsettled", "csv"}) {
        if (totals && parsed.Has(name)) {
            throw EUsageError(std::string("--") + name + " does not go with --totals");
        }
    }
    if (!totals && parsed.Has("day")) {
        throw EUsageError("--day goes with --totals");
    }
    for (const char* name : {"since", "day"}) {
        if (const auto it = parsed.values.find(name); it != parsed.values.end() && !IsDate(it->second)) {
            throw EUsageError(std::string("--") + name + " takes a date yyyy-mm-dd, not '" + it->second + "'");
        }
    }

    const auto journal = OpenForReading(parsed.common, context);
    if (!journal) {
        return kExitFailure;
    }
    const std::string today = journal::LocalDay(context.clock ? context.clock() : std::chrono::system_clock::now());
    try {
        if (totals) {
            const auto day = parsed.values.find("day");
            const std::string date = day == parsed.values.end() ? today : day->second;
            PrintTotals(date, journal->Totals(date, parsed.Value("merchant")), parsed.Has("json"), context.out);
            return kExitSuccess;
        }
        journal::THistoryFilter filter{.unsettled_only = parsed.Has("unsettled"), .merchant = parsed.Value("merchant")};
        if (parsed.Has("today")) {
            filter.since = today;
        } else if (const auto since = parsed.values.find("since"); since != parsed.values.end()) {
            filter.since = since->second;
        }
        if (const auto order = parsed.values.find("out_trade_no"); order != parsed.values.end()) {
            filter.out_trade_no = order->second;
        }
        const THistoryFormat format = parsed.Has("json")  ? THistoryFormat::Json
                                      : parsed.Has("csv") ? THistoryFormat::Csv
                                                          : THistoryFormat::Table;
        context.out << RenderHistory(journal->History(filter), format, context.out_is_terminal);
        return kExitSuccess;
    } catch (const journal::EJournalError& e) {
        context.err << "f2fpay: " << e.what() << '\n';
        return kExitFailure;
    }
}

} // namespace f2fpay::cli
